#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file.h"
#include "base/file_posix.h"
#include "base/syserror.h"

namespace base {
namespace {

bool hasZeroByte(const std::string& path) { return path.find('\0') != std::string::npos; }

Result<Bytes> readAll(int fd, const std::string& path) {
  Bytes out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  uint8_t buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("read", path, ErrnoCode(errno));
    }
    if (n == 0) return out;
    out.insert(out.end(), buf, buf + n);
  }
}

}  // namespace

Result<int> OpenFd(const std::string& path, int flags, mode_t mode) {
  if (hasZeroByte(path)) return PathError("open", path, ErrnoCode(EINVAL));
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return PathError("open", path, ErrnoCode(errno));
  return fd;
}

Result<void> WriteFd(int fd, std::span<const uint8_t> data, std::string_view step) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(errno, step);
    }
    data = data.subspan(static_cast<size_t>(n));
  }
  return {};
}

Result<void> CloseFd(int fd, std::string_view step) {
  // No retry on EINTR: the descriptor is released either way.
  if (::close(fd) != 0) return Error::FromErrno(errno, step);
  return {};
}

FdCloser::~FdCloser() {
  if (fd_ >= 0) ::close(fd_);
}

Result<Bytes> ReadFile(const std::string& path) {
  int fd = TRY(OpenFd(path, O_RDONLY));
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
  if (::fstat(fd, &st) != 0) return PathError("stat", path, ErrnoCode(errno));
  return FactsFromStat(st);
}

Result<Bytes> ReadFileChecked(const std::string& path, const FactsCheck& check) {
  auto opened = OpenFd(path, O_RDONLY | O_NOFOLLOW);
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
  int fd = TRY(OpenFd(path, O_WRONLY | O_CREAT | O_TRUNC, static_cast<mode_t>(mode)));
  FdCloser closer(fd);
  TRY(WriteFd(fd, data, "write " + path));
  return CloseFd(closer.Release(), "close " + path);
}

Result<FileInfo> Stat(const std::string& path) {
  if (hasZeroByte(path)) return PathError("stat", path, ErrnoCode(EINVAL));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return PathError("stat", path, ErrnoCode(errno));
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
  if (hasZeroByte(path)) return PathError("remove", path, ErrnoCode(EINVAL));
  if (::unlink(path.c_str()) != 0) return PathError("remove", path, ErrnoCode(errno));
  return {};
}

Result<std::vector<std::string>> ReadDirNames(const std::string& dir) {
  if (hasZeroByte(dir)) return PathError("open", dir, ErrnoCode(EINVAL));
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return PathError("open", dir, ErrnoCode(errno));
  std::vector<std::string> names;
  errno = 0;
  while (const struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return PathError("read", dir, ErrnoCode(err));
  return names;
}

}  // namespace base
