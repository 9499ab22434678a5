#include "util/winutil/winerror.h"

#include <windows.h>

#include <memory>

#include "base/format.h"
#include "util/winutil/utf16.h"

namespace winutil {

const base::ErrorIdentity kWindowsError{"windows error"};

std::string WindowsErrorText(uint32_t code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(buf, &LocalFree);
  std::wstring_view text(buf, n);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  if (text.empty()) return base::Format("Windows error %d", code);
  return FromUTF16(text);
}

base::Error WindowsError(uint32_t code, std::string_view op) {
  std::string text = WindowsErrorText(code);
  if (!op.empty()) text = base::Format("%s: %s", op, text);
  return base::Error::WithDetail(std::move(text), kWindowsError,
                                 std::make_shared<WindowsErrorCode>(code));
}

bool IsWindowsError(const base::Error& err, uint32_t code) {
  for (const base::Error* e = &err; e != nullptr; e = e->Cause()) {
    if (auto* c = e->As<WindowsErrorCode>(); c != nullptr && c->code == code) return true;
  }
  return false;
}

}  // namespace winutil
