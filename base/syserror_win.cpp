/*
 * Gives the text of a system code on Windows and turns NT statuses into errors. A status is first
 * mapped to its Windows code, so it prints and matches like that code, while the raw status stays
 * in the SystemError detail.
 */
#include <windows.h>
#include <winternl.h>

#include <cstring>
#include <memory>

#include "base/syserror.h"
#include "base/utf16.h"

namespace base {

std::string SystemErrorText(SystemCode code) {
  // The C runtime keeps the texts of its own errno values.
  if (code.kind == SystemCode::Kind::kErrno) return std::strerror(static_cast<int>(code.value));
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own block in buf, hence the cast of
  // its address.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code.value, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  // When no text is found n is 0 and buf stays null, which leads to the numbered fallback below.
  std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(buf, &LocalFree);
  std::wstring_view text(buf, n);
  // System messages end in a line break, which would split a longer message.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  if (text.empty()) return "Windows error " + std::to_string(code.value);
  return FromUTF16(text);
}

Error Error::FromNtStatus(int32_t status, std::string_view op, const ErrorIdentity* identity) {
  SystemCode code = WindowsCode(RtlNtStatusToDosError(static_cast<NTSTATUS>(status)));
  return detail::SystemErrorWith(std::make_shared<const SystemError>(code, static_cast<uint32_t>(status)), op,
                                 identity);
}

namespace detail {
SystemCode FromSystemCategory(int value) { return WindowsCode(static_cast<uint32_t>(value)); }
}  // namespace detail

}  // namespace base
