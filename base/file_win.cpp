#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>

#include "base/file.h"
#include "base/file_win.h"
#include "base/syserror.h"
#include "base/utf16.h"

namespace base {
namespace {

// "<op> <path>: <reason>", marked as kErrNotExist when the path is missing.
Error pathError(std::string_view op, const std::string& path, DWORD code) {
  std::string text = std::string(op) + " " + path + ": " + SystemErrorText(WindowsCode(code));
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    return Error(std::move(text), kErrNotExist);
  }
  return Error(std::move(text));
}

// Strict conversion: invalid UTF-8 or a zero character would name another file.
Result<std::wstring> widePath(std::string_view op, const std::string& path) {
  if (path.find('\0') != std::string::npos) return pathError(op, path, ERROR_INVALID_NAME);
  if (path.empty()) return pathError(op, path, ERROR_PATH_NOT_FOUND);
  auto wide = ToUTF16Strict(path);
  if (!wide) return pathError(op, path, ERROR_INVALID_NAME);
  return *std::move(wide);
}

class HandleCloser {
 public:
  explicit HandleCloser(HANDLE h) : h_(h) {}
  ~HandleCloser() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;
  BOOL Close() {
    BOOL ok = CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

// Readers and writers share everything, so that an atomic replacement of the
// file is never blocked by someone reading it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Result<Bytes> readAll(HANDLE h, const std::string& path) {
  Bytes out;
  LARGE_INTEGER size;
  if (GetFileSizeEx(h, &size) && size.QuadPart > 0) out.reserve(static_cast<size_t>(size.QuadPart));
  uint8_t buf[64 * 1024];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) return pathError("read", path, GetLastError());
    if (n == 0) return out;
    out.insert(out.end(), buf, buf + n);
  }
}

}  // namespace

Result<Bytes> ReadFile(const std::string& path) {
  std::wstring wpath = TRY(widePath("open", path));
  HANDLE h = CreateFileW(wpath.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return pathError("open", path, GetLastError());
  HandleCloser closer(h);
  return readAll(h, path);
}

OpenedFacts FactsFrom(DWORD attributes, bool disk_file, std::string owner) {
  OpenedFacts facts;
  facts.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    facts.kind = FileKind::kDirectory;
  } else if (disk_file) {
    facts.kind = FileKind::kRegular;
  }
  facts.owner = std::move(owner);
  return facts;
}

Result<OpenedFacts> FactsOfHandle(HANDLE h, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION bhfi;
  if (!GetFileInformationByHandle(h, &bhfi)) return pathError("stat", path, GetLastError());
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD rc = GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                             nullptr, &sd);
  if (rc != ERROR_SUCCESS) return pathError("owner of", path, rc);
  std::unique_ptr<void, decltype(&LocalFree)> owned_sd(sd, &LocalFree);
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(owner, &text)) return pathError("owner of", path, GetLastError());
  std::unique_ptr<wchar_t, decltype(&LocalFree)> owned_text(text, &LocalFree);
  return FactsFrom(bhfi.dwFileAttributes, GetFileType(h) == FILE_TYPE_DISK, FromUTF16(text));
}

Result<Bytes> ReadFileChecked(const std::string& path, const FactsCheck& check) {
  std::wstring wpath = TRY(widePath("open", path));
  HANDLE h = CreateFileW(wpath.c_str(), GENERIC_READ | READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return pathError("open", path, GetLastError());
  HandleCloser closer(h);
  OpenedFacts facts = TRY(FactsOfHandle(h, path));
  TRY(check(facts));
  return readAll(h, path);
}

Result<void> WriteFilePlain(const std::string& path, std::span<const uint8_t> data, uint32_t) {
  std::wstring wpath = TRY(widePath("open", path));
  // OPEN_ALWAYS and an explicit truncation: CREATE_ALWAYS refuses files that
  // are hidden or marked as system files.
  HANDLE h = CreateFileW(wpath.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return pathError("open", path, GetLastError());
  HandleCloser closer(h);
  if (!SetEndOfFile(h)) return pathError("truncate", path, GetLastError());
  while (!data.empty()) {
    DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD n = 0;
    if (!::WriteFile(h, data.data(), chunk, &n, nullptr)) {
      return pathError("write", path, GetLastError());
    }
    data = data.subspan(n);
  }
  if (!closer.Close()) return pathError("close", path, GetLastError());
  return {};
}

Result<FileInfo> Stat(const std::string& path) {
  std::wstring wpath = TRY(widePath("stat", path));
  // No access rights asked: a look-up must not conflict with anyone's sharing
  // mode. Backup semantics let directories open too.
  HANDLE h = CreateFileW(wpath.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return pathError("stat", path, GetLastError());
  HandleCloser closer(h);
  BY_HANDLE_FILE_INFORMATION bhfi;
  if (!GetFileInformationByHandle(h, &bhfi)) return pathError("stat", path, GetLastError());
  FileInfo info;
  if (bhfi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    info.kind = FileKind::kDirectory;
  } else if (GetFileType(h) == FILE_TYPE_DISK) {
    info.kind = FileKind::kRegular;
    info.size = (static_cast<uint64_t>(bhfi.nFileSizeHigh) << 32) | bhfi.nFileSizeLow;
  }
  return info;
}

Result<void> RemoveFile(const std::string& path) {
  std::wstring wpath = TRY(widePath("remove", path));
  if (!DeleteFileW(wpath.c_str())) return pathError("remove", path, GetLastError());
  return {};
}

}  // namespace base
