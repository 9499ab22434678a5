#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "base/encoding.h"
#include "base/format.h"
#include "base/wipe.h"
#include "feature/tpm/tpm2/transport_internal.h"
#include "feature/tpm/tpm2/transport_posix.h"

namespace tpm2::detail {

namespace {

// The largest response a TPM gives (TPM_PT_MAX_RESPONSE_SIZE is at most this).
constexpr size_t kMaxResponseSize = 4096;

class fileTransport final : public Transport {
 public:
  explicit fileTransport(int fd) : fd_(fd) {}
  ~fileTransport() override { (void)Close(); }

  base::Result<base::Bytes> Send(std::span<const uint8_t> command) override {
    if (fd_ < 0) return base::Error("TPM device is closed");
    // The driver takes a command only in one write.
    ssize_t n;
    do {
      n = ::write(fd_, command.data(), command.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return base::Error::FromErrno(errno, "writing TPM command");
    if (static_cast<size_t>(n) != command.size()) {
      return base::Errorf("writing TPM command: %d of %d bytes written", n, command.size());
    }
    // The driver hands the whole response to one read; reading on until the
    // header's size is in also serves descriptors that deliver it in parts.
    base::Bytes response(kMaxResponseSize);
    // A broken response is not given back, but may hold part of a secret; a
    // returned response has moved out.
    base::ScopedWipe wipeResponse(response);
    size_t got = 0;
    while (true) {
      n = ::read(fd_, response.data() + got, response.size() - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::Error::FromErrno(errno, "reading TPM response");
      }
      if (n == 0) return base::Errorf("reading TPM response: end of file after %d bytes", got);
      got += static_cast<size_t>(n);
      if (got < kHeaderSize) continue;
      uint32_t size = ReadUint32(response, 2);
      if (size < kHeaderSize || size > kMaxResponseSize) {
        return base::Errorf("reading TPM response: header gives a size of %d bytes", size);
      }
      if (got > size) return base::Errorf("reading TPM response: %d bytes for a response of %d", got, size);
      if (got == size) {
        response.resize(size);
        return response;
      }
    }
  }

  base::Result<void> Close() override {
    if (fd_ < 0) return {};
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return base::Error::FromErrno(errno, "closing TPM device");
    return {};
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<Transport> newFileTransport(int fd) { return std::make_unique<fileTransport>(fd); }

base::Result<std::unique_ptr<Transport>> openDeviceFile(std::span<const std::string_view> paths) {
  std::optional<base::Error> failure;
  std::string tried;
  for (std::string_view path : paths) {
    std::string p(path);
    int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) return newFileTransport(fd);
    int err = errno;
    if (err != ENOENT && !failure) failure = base::Error::FromErrno(err, "open " + p);
    if (!tried.empty()) tried += ", ";
    tried += p;
  }
  if (failure) return *std::move(failure);
  return base::Error(base::Format("no TPM device (tried %s)", tried), kErrNoDevice);
}

base::Result<std::unique_ptr<Transport>> openDeviceTransport() { return openDeviceFile(kDevicePaths); }

}  // namespace tpm2::detail
