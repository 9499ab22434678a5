#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "atomicfile/file_ops.h"
#include "base/file.h"
#include "base/file_posix.h"
#include "base/syserror.h"

namespace atomicfile {
namespace {

// The kernel would silently cut the path at a zero byte.
base::Result<void> checkPath(std::string_view op, const std::string& path) {
  if (path.find('\0') != std::string::npos) return base::PathError(op, path, base::ErrnoCode(EINVAL));
  return {};
}

int fd(FileHandle file) { return static_cast<int>(file); }

int fsyncRetried(int d) {
  int rc;
  do {
    rc = ::fsync(d);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

class posixFileOps : public FileOps {
 public:
  base::Result<FileHandle> CreateExclusive(const std::string& path, uint32_t mode) override {
    auto f = base::OpenFd(path, O_RDWR | O_CREAT | O_EXCL, static_cast<mode_t>(mode));
    if (f) return FileHandle{*f};
    if (base::IsSystemError(f.error(), base::ErrnoCode(EEXIST))) {
      return base::Error::Wrap(f.error().Message(), f.error(), kErrExist);
    }
    return std::move(f).error();
  }

  base::Result<void> Write(FileHandle file, std::span<const uint8_t> data) override {
    return base::WriteFd(fd(file), data, "write");
  }

  base::Result<void> Flush(FileHandle file) override {
    if (fsyncRetried(fd(file)) != 0) return base::Error::FromErrno(errno, "fsync");
    return {};
  }

  base::Result<void> Close(FileHandle file) override { return base::CloseFd(fd(file), "close"); }

  base::Result<void> Replace(const std::string& from, const std::string& to) override { return Move(from, to); }

  base::Result<void> Move(const std::string& from, const std::string& to) override {
    TRY(checkPath("rename", from));
    TRY(checkPath("rename", to));
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return base::Error::FromErrno(errno, "rename " + from + " " + to);
    }
    return {};
  }

  base::Result<void> Remove(const std::string& path) override { return base::RemoveFile(path); }

  // Not a step of the write here: the file is flushed before its rename.
  // fsync needs no write access.
  base::Result<void> FlushExisting(const std::string& path) override { return syncPath(path, O_RDONLY); }

  base::Result<void> SyncDir(const std::string& dir) override { return syncPath(dir, O_RDONLY | O_DIRECTORY); }

  void Pause(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

 private:
  static base::Result<void> syncPath(const std::string& path, int flags) {
    int d = TRY(base::OpenFd(path, flags));
    int rc = fsyncRetried(d);
    int err = errno;
    ::close(d);
    if (rc != 0) return base::PathError("fsync", path, base::ErrnoCode(err));
    return {};
  }
};

}  // namespace

FileOps& RealFileOps() {
  static posixFileOps ops;
  return ops;
}

}  // namespace atomicfile
