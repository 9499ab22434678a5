#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file.h"
#include "base/file_posix.h"
#include "base/syserror.h"

namespace base {
namespace {

// "<op> <path>: <reason>", marked as kErrNotExist when the path is missing.
Error pathError(std::string_view op, const std::string& path, int errnum) {
  std::string text = std::string(op) + " " + path + ": " + SystemErrorText(ErrnoCode(errnum));
  if (errnum == ENOENT) return Error(std::move(text), kErrNotExist);
  return Error(std::move(text));
}

// The kernel would silently cut the path at a zero byte.
bool hasZeroByte(const std::string& path) { return path.find('\0') != std::string::npos; }

Result<int> openFile(const std::string& path, int flags, mode_t mode = 0) {
  if (hasZeroByte(path)) return pathError("open", path, EINVAL);
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return pathError("open", path, errno);
  return fd;
}

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  // Closes now and reports the close error, which can carry a deferred write error.
  int Close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

Result<Bytes> readAll(int fd, const std::string& path) {
  Bytes out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  uint8_t buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("read", path, errno);
    }
    if (n == 0) return out;
    out.insert(out.end(), buf, buf + n);
  }
}

}  // namespace

Result<Bytes> ReadFile(const std::string& path) {
  int fd = TRY(openFile(path, O_RDONLY));
  FdCloser closer(fd);
  return readAll(fd, path);
}

OpenedFacts FactsFromStat(const struct stat& st) {
  OpenedFacts facts;
  facts.link = S_ISLNK(st.st_mode);
  if (S_ISREG(st.st_mode)) {
    facts.kind = FileKind::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    facts.kind = FileKind::kDirectory;
  }
  facts.owner = "S-1-22-1-" + std::to_string(st.st_uid);
  return facts;
}

Result<OpenedFacts> FactsOfFd(int fd, const std::string& path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return pathError("stat", path, errno);
  return FactsFromStat(st);
}

Result<Bytes> ReadFileChecked(const std::string& path, const FactsCheck& check) {
  auto opened = openFile(path, O_RDONLY | O_NOFOLLOW);
  if (!opened) {
    // The link itself is what the check refuses.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) TRY(check(FactsFromStat(st)));
    return opened.error();
  }
  FdCloser closer(*opened);
  OpenedFacts facts = TRY(FactsOfFd(*opened, path));
  TRY(check(facts));
  return readAll(*opened, path);
}

Result<void> WriteFilePlain(const std::string& path, std::span<const uint8_t> data, uint32_t mode) {
  int fd = TRY(openFile(path, O_WRONLY | O_CREAT | O_TRUNC, static_cast<mode_t>(mode)));
  FdCloser closer(fd);
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("write", path, errno);
    }
    data = data.subspan(static_cast<size_t>(n));
  }
  if (closer.Close() != 0) return pathError("close", path, errno);
  return {};
}

Result<FileInfo> Stat(const std::string& path) {
  if (hasZeroByte(path)) return pathError("stat", path, EINVAL);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return pathError("stat", path, errno);
  FileInfo info;
  if (S_ISREG(st.st_mode)) {
    info.kind = FileKind::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = FileKind::kDirectory;
  }
  info.size = static_cast<uint64_t>(st.st_size);
  return info;
}

Result<void> RemoveFile(const std::string& path) {
  if (hasZeroByte(path)) return pathError("remove", path, EINVAL);
  if (::unlink(path.c_str()) != 0) return pathError("remove", path, errno);
  return {};
}

}  // namespace base
