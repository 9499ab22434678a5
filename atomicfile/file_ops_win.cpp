#include <windows.h>

#include <thread>

#include "atomicfile/file_ops.h"
#include "base/file.h"
#include "base/file_win.h"
#include "base/format.h"
#include "base/syserror.h"
#include "base/utf16.h"

namespace atomicfile {
namespace {

// Full paths: ReplaceFileW refuses relative ones under Wine, and a full path
// is what Windows resolves anyway.
base::Result<std::wstring> fullPath(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return base::Errorf("invalid path %q: it contains a zero character", path);
  }
  std::wstring wide = base::ToUTF16(path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return base::Error::FromWindowsError(GetLastError(), "GetFullPathNameW " + path);
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.resize(n);
  }
}

HANDLE handle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

class windowsFileOps : public FileOps {
 public:
  base::Result<FileHandle> CreateExclusive(const std::string& path, uint32_t) override {
    std::wstring wpath = TRY(fullPath(path));
    // Reading its attributes lets a caller compare the new file's identity.
    HANDLE h = CreateFileW(wpath.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD code = GetLastError();
      base::Error err = base::PathError("open", path, base::WindowsCode(code));
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
        return base::Error::Wrap(err.Message(), err, kErrExist);
      }
      return err;
    }
    return reinterpret_cast<FileHandle>(h);
  }

  base::Result<void> Write(FileHandle file, std::span<const uint8_t> data) override {
    return base::WriteHandle(handle(file), data, "write");
  }

  base::Result<void> Flush(FileHandle file) override {
    if (!FlushFileBuffers(handle(file))) return base::Error::FromWindowsError(GetLastError(), "flush");
    return {};
  }

  base::Result<void> Close(FileHandle file) override { return base::CloseFileHandle(handle(file), "close"); }

  // The system's error comes back as it is: the caller decides on its code.
  base::Result<void> Replace(const std::string& from, const std::string& to) override {
    std::wstring wfrom = TRY(fullPath(from));
    std::wstring wto = TRY(fullPath(to));
    if (!ReplaceFileW(wto.c_str(), wfrom.c_str(), nullptr, 0, nullptr, nullptr)) {
      return base::Error::FromWindowsError(GetLastError());
    }
    return {};
  }

  // Write-through matters only where the move becomes a copy; within one
  // directory it does not, and the caller flushes the result.
  base::Result<void> Move(const std::string& from, const std::string& to) override {
    std::wstring wfrom = TRY(fullPath(from));
    std::wstring wto = TRY(fullPath(to));
    if (!MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return base::Error::FromWindowsError(GetLastError());
    }
    return {};
  }

  base::Result<void> Remove(const std::string& path) override { return base::RemoveFile(path); }

  // FlushFileBuffers wants a handle with write access; sharing everything
  // lets readers and the next writer open the file meanwhile.
  base::Result<void> FlushExisting(const std::string& path) override {
    std::wstring wpath = TRY(fullPath(path));
    HANDLE h = CreateFileW(wpath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return base::PathError("open", path, base::WindowsCode(GetLastError()));
    base::HandleCloser closer(h);
    if (!FlushFileBuffers(h)) return base::PathError("flush", path, base::WindowsCode(GetLastError()));
    return {};
  }

  // NTFS journals its directory changes; there is no directory flush to ask for.
  base::Result<void> SyncDir(const std::string&) override { return {}; }

  void Pause(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

FileOps& RealFileOps() {
  static windowsFileOps ops;
  return ops;
}

}  // namespace atomicfile
