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
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) return PathError("read", path, WindowsCode(GetLastError()));
    if (n == 0) return out;
    out.insert(out.end(), buf, buf + n);
  }
}

}  // namespace

Result<std::wstring> WidePath(std::string_view op, const std::string& path) {
  if (path.find('\0') != std::string::npos) return PathError(op, path, WindowsCode(ERROR_INVALID_NAME));
  if (path.empty()) return PathError(op, path, WindowsCode(ERROR_PATH_NOT_FOUND));
  auto wide = ToUTF16Strict(path);
  if (!wide) return PathError(op, path, WindowsCode(ERROR_INVALID_NAME));
  return *std::move(wide);
}

Result<void> WriteHandle(HANDLE h, std::span<const uint8_t> data, std::string_view step) {
  while (!data.empty()) {
    DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD n = 0;
    if (!::WriteFile(h, data.data(), chunk, &n, nullptr)) {
      return Error::FromWindowsError(GetLastError(), step);
    }
    data = data.subspan(n);
  }
  return {};
}

Result<void> CloseFileHandle(HANDLE h, std::string_view step) {
  if (!CloseHandle(h)) return Error::FromWindowsError(GetLastError(), step);
  return {};
}

Result<Bytes> ReadFile(const std::string& path) {
  std::wstring wpath = TRY(WidePath("open", path));
  HANDLE h =
      CreateFileW(wpath.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return PathError("open", path, WindowsCode(GetLastError()));
  HandleCloser closer(h);
  return readAll(h, path);
}

bool IsLink(DWORD attributes, DWORD reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag);
}

OpenedFacts FactsFrom(DWORD attributes, DWORD reparse_tag, bool disk_file, std::string owner) {
  OpenedFacts facts;
  facts.link = IsLink(attributes, reparse_tag);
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
  if (!GetFileInformationByHandle(h, &bhfi)) return PathError("stat", path, WindowsCode(GetLastError()));
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD rc = GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd);
  if (rc != ERROR_SUCCESS) return PathError("owner of", path, WindowsCode(rc));
  std::unique_ptr<void, decltype(&LocalFree)> owned_sd(sd, &LocalFree);
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(owner, &text)) return PathError("owner of", path, WindowsCode(GetLastError()));
  std::unique_ptr<wchar_t, decltype(&LocalFree)> owned_text(text, &LocalFree);
  FILE_ATTRIBUTE_TAG_INFO tag = TRY(AttributeTagOfHandle(h, path));
  return FactsFrom(bhfi.dwFileAttributes | tag.FileAttributes, tag.ReparseTag, GetFileType(h) == FILE_TYPE_DISK,
                   FromUTF16(text));
}

Result<FILE_ATTRIBUTE_TAG_INFO> AttributeTagOfHandle(HANDLE h, const std::string& path) {
  FILE_ATTRIBUTE_TAG_INFO info = {};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) {
    return PathError("stat", path, WindowsCode(GetLastError()));
  }
  return info;
}

Result<Bytes> ReadFileChecked(const std::string& path, const FactsCheck& check) {
  std::wstring wpath = TRY(WidePath("open", path));
  HANDLE h = CreateFileW(wpath.c_str(), GENERIC_READ | READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return PathError("open", path, WindowsCode(GetLastError()));
  HandleCloser closer(h);
  OpenedFacts facts = TRY(FactsOfHandle(h, path));
  TRY(check(facts));
  return readAll(h, path);
}

Result<void> WriteFilePlain(const std::string& path, std::span<const uint8_t> data, uint32_t) {
  std::wstring wpath = TRY(WidePath("open", path));
  // OPEN_ALWAYS and an explicit truncation: CREATE_ALWAYS refuses files that
  // are hidden or marked as system files.
  HANDLE h = CreateFileW(wpath.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return PathError("open", path, WindowsCode(GetLastError()));
  HandleCloser closer(h);
  if (!SetEndOfFile(h)) return PathError("truncate", path, WindowsCode(GetLastError()));
  TRY(WriteHandle(h, data, "write " + path));
  return CloseFileHandle(closer.Release(), "close " + path);
}

Result<FileInfo> Stat(const std::string& path) {
  std::wstring wpath = TRY(WidePath("stat", path));
  // No access rights asked: a look-up must not conflict with anyone's sharing
  // mode. Backup semantics let directories open too.
  HANDLE h = CreateFileW(wpath.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return PathError("stat", path, WindowsCode(GetLastError()));
  HandleCloser closer(h);
  BY_HANDLE_FILE_INFORMATION bhfi;
  if (!GetFileInformationByHandle(h, &bhfi)) return PathError("stat", path, WindowsCode(GetLastError()));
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
  std::wstring wpath = TRY(WidePath("remove", path));
  if (!DeleteFileW(wpath.c_str())) return PathError("remove", path, WindowsCode(GetLastError()));
  return {};
}

Result<std::vector<std::string>> ReadDirNames(const std::string& dir) {
  std::wstring pattern = TRY(WidePath("open", dir));
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return PathError("open", dir, WindowsCode(GetLastError()));
  std::vector<std::string> names;
  DWORD err = ERROR_SUCCESS;
  while (err == ERROR_SUCCESS) {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(FromUTF16(name));
    if (!FindNextFileW(h, &found)) err = GetLastError();
  }
  FindClose(h);
  if (err != ERROR_NO_MORE_FILES) return PathError("read", dir, WindowsCode(err));
  return names;
}

}  // namespace base
