#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "atomicfile/file_ops.h"

namespace atomicfile {
namespace {

base::Error pathError(std::string_view op, const std::string& path, int errnum) {
  base::Error err = base::Error::FromErrno(errnum, std::string(op) + " " + path);
  if (errnum == EEXIST) return base::Error(err.Message(), kErrExist);
  return err;
}

// The kernel would silently cut the path at a zero byte.
base::Result<void> checkPath(std::string_view op, const std::string& path) {
  if (path.find('\0') != std::string::npos) return pathError(op, path, EINVAL);
  return {};
}

int fd(FileHandle file) { return static_cast<int>(file); }

class PosixFileOps : public FileOps {
 public:
  base::Result<FileHandle> CreateExclusive(const std::string& path, uint32_t mode) override {
    TRY(checkPath("open", path));
    int f;
    do {
      f = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (f < 0 && errno == EINTR);
    if (f < 0) return pathError("open", path, errno);
    return FileHandle{f};
  }

  base::Result<void> Write(FileHandle file, std::span<const uint8_t> data) override {
    while (!data.empty()) {
      ssize_t n = ::write(fd(file), data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::Error::FromErrno(errno, "write");
      }
      data = data.subspan(static_cast<size_t>(n));
    }
    return {};
  }

  base::Result<void> Flush(FileHandle file) override {
    while (::fsync(fd(file)) != 0) {
      if (errno != EINTR) return base::Error::FromErrno(errno, "fsync");
    }
    return {};
  }

  base::Result<void> Close(FileHandle file) override {
    // No retry on EINTR: the descriptor is released either way.
    if (::close(fd(file)) != 0) return base::Error::FromErrno(errno, "close");
    return {};
  }

  base::Result<void> Replace(const std::string& from, const std::string& to) override {
    return Move(from, to);
  }

  base::Result<void> Move(const std::string& from, const std::string& to) override {
    TRY(checkPath("rename", from));
    TRY(checkPath("rename", to));
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return base::Error::FromErrno(errno, "rename " + from + " " + to);
    }
    return {};
  }

  base::Result<void> Remove(const std::string& path) override {
    TRY(checkPath("remove", path));
    if (::unlink(path.c_str()) != 0) return pathError("remove", path, errno);
    return {};
  }

  base::Result<void> SyncDir(const std::string& dir) override {
    TRY(checkPath("open", dir));
    int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return pathError("open", dir, errno);
    int rc;
    do {
      rc = ::fsync(d);
    } while (rc != 0 && errno == EINTR);
    int err = errno;
    ::close(d);
    if (rc != 0) return pathError("fsync", dir, err);
    return {};
  }

  void Pause(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

FileOps& RealFileOps() {
  static PosixFileOps ops;
  return ops;
}

}  // namespace atomicfile
