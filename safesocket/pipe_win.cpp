// Named pipes opened for overlapped I/O, so that every read and write can be
// given up when its deadline passes.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "base/syserror.h"
#include "base/utf16.h"
#include "safesocket/pipe_win.h"
#include "safesocket/safesocket.h"

namespace safesocket {
namespace {

using detail::pipeWaits;

// Milliseconds to wait for the deadline, capped below INFINITE; INFINITE for none.
DWORD waitMillis(base::Deadline deadline) {
  if (deadline.When() == Clock::time_point::max()) return INFINITE;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline.Remaining()).count();
  return static_cast<DWORD>(std::min<decltype(left)>(left, INFINITE - 1));
}

class manualResetEvent {
 public:
  manualResetEvent() : h_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~manualResetEvent() {
    if (h_ != nullptr) CloseHandle(h_);
  }
  manualResetEvent(const manualResetEvent&) = delete;
  manualResetEvent& operator=(const manualResetEvent&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

class pipeConn : public Conn {
 public:
  pipeConn(HANDLE h, std::string path, pipeWaits waits) : h_(h), path_(std::move(path)), waits_(std::move(waits)) {}
  ~pipeConn() override { Close(); }

  base::Result<size_t> Read(std::span<uint8_t> buf, base::Deadline deadline) override {
    if (h_ == INVALID_HANDLE_VALUE) return closedError("read");
    TRY(deadline.Check());
    DWORD want = static_cast<DWORD>(std::min<size_t>(buf.size(), 1u << 30));
    auto n = overlapped("read", deadline, [&](OVERLAPPED* ov) { return ReadFile(h_, buf.data(), want, nullptr, ov); });
    if (n.has_value()) return static_cast<size_t>(*n);
    DWORD code = lastCode(n.error());
    // The other end closed the pipe: the stream has ended.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED) return size_t{0};
    return std::move(n).error();
  }

  base::Result<void> Write(std::span<const uint8_t> data, base::Deadline deadline) override {
    if (h_ == INVALID_HANDLE_VALUE) return closedError("write");
    while (!data.empty()) {
      TRY(deadline.Check());
      DWORD want = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
      auto n =
          overlapped("write", deadline, [&](OVERLAPPED* ov) { return WriteFile(h_, data.data(), want, nullptr, ov); });
      if (!n.has_value()) return std::move(n).error();
      // Trying again after nothing moved would only spin until the deadline.
      if (*n == 0) return base::Error("write " + path_ + ": no bytes written");
      data = data.subspan(*n);
    }
    return {};
  }

  void Close() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  static DWORD lastCode(const base::Error& err) {
    auto* d = err.As<base::SystemError>();
    return d != nullptr && d->code.kind == base::SystemCode::Kind::kWindows ? d->code.value : 0;
  }

  base::Error closedError(std::string_view op) const {
    return base::Error(std::string(op) + " " + path_ + ": use of closed connection");
  }

  // Starts one overlapped operation with `start` and waits for it; cancels it
  // when the deadline passes first.
  template <typename Start>
  base::Result<DWORD> overlapped(std::string_view op, base::Deadline deadline, Start start) {
    manualResetEvent event;
    if (event.get() == nullptr) return base::Error::FromWindowsError(GetLastError(), "CreateEvent");
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    DWORD n = 0;
    if (!start(&ov)) {
      DWORD err = GetLastError();
      if (err != ERROR_IO_PENDING) return ioError(op, err);
      while (true) {
        DWORD w = waits_.wait(event.get(), waitMillis(deadline));
        if (w == WAIT_OBJECT_0) break;
        if (w == WAIT_TIMEOUT && !deadline.Expired()) continue;
        // Anything but a timeout is a failed wait, to be reported as such.
        DWORD wait_err = w == WAIT_TIMEOUT ? ERROR_SUCCESS : GetLastError();
        CancelIoEx(h_, &ov);
        // Wait for the cancellation, which may lose the race with completion.
        if (waits_.result(h_, &ov, &n, TRUE)) return n;
        if (w != WAIT_TIMEOUT) return ioError(op, wait_err);
        return base::DeadlineExceededError();
      }
    }
    if (!waits_.result(h_, &ov, &n, FALSE)) {
      DWORD err = GetLastError();
      if (err != ERROR_MORE_DATA) return ioError(op, err);
    }
    return n;
  }

  base::Error ioError(std::string_view op, DWORD code) const {
    return base::Error::FromWindowsError(code, std::string(op) + " " + path_);
  }

  HANDLE h_;
  std::string path_;
  pipeWaits waits_;
};

}  // namespace

namespace detail {

pipeWaits systemPipeWaits() { return {WaitForSingleObject, GetOverlappedResult}; }

base::Result<std::unique_ptr<Conn>> openPipeWith(pipeWaits waits, std::string_view path) {
  std::wstring wide = base::ToUTF16(path);
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION | FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    std::string op = "open " + std::string(path);
    return base::Error::FromWindowsError(err, op, err == ERROR_PIPE_BUSY ? &kPipeBusy : nullptr);
  }
  return std::unique_ptr<Conn>(std::make_unique<pipeConn>(h, std::string(path), std::move(waits)));
}

}  // namespace detail

base::Result<std::unique_ptr<Conn>> OpenPipe(std::string_view path, base::Deadline) {
  return detail::openPipeWith(detail::systemPipeWaits(), path);
}

}  // namespace safesocket
