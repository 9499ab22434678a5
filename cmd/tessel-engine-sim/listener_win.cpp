#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "base/deadline.h"
#include "base/format.h"
#include "base/log.h"
#include "base/syserror.h"
#include "base/utf16.h"
#include "cmd/tessel-engine-sim/listener.h"

namespace enginesim {

namespace {

constexpr DWORD kPipeBufferSize = 64 * 1024;
constexpr auto kBusyHandshakeLimit = std::chrono::seconds(10);
constexpr size_t kMaxHeldClients = 16;
// Instances waiting for clients at any time.
constexpr int kListeningInstances = 4;

const base::ErrorIdentity kInterrupted{"connection interrupted"};
base::Error interruptedError() { return base::Error("connection interrupted", kInterrupted); }

// A manual-reset event, closed with its owner.
class manualResetEvent {
 public:
  manualResetEvent() : h_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (h_ == nullptr) base::Fatal("CreateEventW failed");
  }
  ~manualResetEvent() { CloseHandle(h_); }
  manualResetEvent(const manualResetEvent&) = delete;
  manualResetEvent& operator=(const manualResetEvent&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

DWORD waitMillis(base::Deadline d) {
  if (d.When() == base::Deadline::Clock::time_point::max()) return INFINITE;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d.Remaining()).count();
  return ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}

// Waits for the overlapped operation `ov` on `h` to finish, until `deadline`
// or until `stop` is set; in those cases the operation is cancelled and the
// deadline's or the interruption's error comes back as it is. `op` names
// the operation in any other error.
base::Result<DWORD> finishOverlapped(HANDLE h, OVERLAPPED& ov, HANDLE stop, base::Deadline deadline,
                                     std::string_view op) {
  HANDLE waits[2] = {ov.hEvent, stop};
  DWORD r = WaitForMultipleObjects(2, waits, FALSE, waitMillis(deadline));
  DWORD n = 0;
  if (r == WAIT_OBJECT_0) {
    if (GetOverlappedResult(h, &ov, &n, FALSE)) return n;
    return base::Error::FromWindowsError(GetLastError(), op);
  }
  CancelIoEx(h, &ov);
  if (GetOverlappedResult(h, &ov, &n, TRUE)) return n;  // it finished before the cancel
  DWORD err = GetLastError();
  if (err != ERROR_OPERATION_ABORTED) return base::Error::FromWindowsError(err, op);
  if (r == WAIT_TIMEOUT) return base::DeadlineExceededError();
  return interruptedError();
}

bool isEndOfStream(const base::Error& e) {
  return base::IsSystemError(e, base::WindowsCode(ERROR_BROKEN_PIPE)) ||
         base::IsSystemError(e, base::WindowsCode(ERROR_PIPE_NOT_CONNECTED));
}

class pipeConn : public ServerConn {
 public:
  explicit pipeConn(HANDLE h) : h_(h) {}
  ~pipeConn() override { Close(); }

  base::Result<size_t> Read(std::span<uint8_t> buf, base::Deadline deadline) override {
    if (WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) return interruptedError();
    OVERLAPPED ov{};
    ov.hEvent = io_.get();
    ResetEvent(io_.get());
    DWORD len = buf.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(buf.size());
    if (!ReadFile(h_, buf.data(), len, nullptr, &ov)) {
      DWORD err = GetLastError();
      if (err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED) return size_t{0};
      if (err != ERROR_IO_PENDING) return base::Error::FromWindowsError(err, "read");
    }
    auto n = finishOverlapped(h_, ov, stop_.get(), deadline, "read");
    if (!n && isEndOfStream(n.error())) return size_t{0};
    return static_cast<size_t>(TRY(std::move(n)));
  }

  base::Result<void> Write(std::span<const uint8_t> data, base::Deadline deadline) override {
    while (!data.empty()) {
      if (WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) return interruptedError();
      OVERLAPPED ov{};
      ov.hEvent = io_.get();
      ResetEvent(io_.get());
      DWORD len = data.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(data.size());
      if (!WriteFile(h_, data.data(), len, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING) {
        return base::Error::FromWindowsError(GetLastError(), "write");
      }
      DWORD n = TRY(finishOverlapped(h_, ov, stop_.get(), deadline, "write"));
      data = data.subspan(n);
    }
    return {};
  }

  void Interrupt() override { SetEvent(stop_.get()); }

  void Close() override {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    CloseHandle(h_);
  }

 private:
  const HANDLE h_;
  manualResetEvent io_;
  manualResetEvent stop_;
  std::mutex mu_;
  bool closed_ = false;
};

base::Result<HANDLE> createInstance(const std::wstring& name, bool first) {
  DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  HANDLE h = CreateNamedPipeW(name.c_str(), open_mode,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                              PIPE_UNLIMITED_INSTANCES, kPipeBufferSize, kPipeBufferSize, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    // Access denied on the first instance means another process has one, or,
    // under ProtectedPrefix\Administrators, that this process is not an
    // elevated administrator or LocalSystem: the code does not tell which.
    if (first && err == ERROR_ACCESS_DENIED) {
      return base::Errorf(
          "pipe %s is served by another process, or this process may not create it (its protected prefix needs an "
          "elevated administrator)",
          base::FromUTF16(name));
    }
    return base::Error::FromWindowsError(err, base::Format("create pipe %s", base::FromUTF16(name)));
  }
  return h;
}

void dropServerEnd(HANDLE h) {
  DisconnectNamedPipe(h);
  CloseHandle(h);
}

// One pipe instance waiting for a client.
struct instance {
  explicit instance(HANDLE handle) : h(handle) {}
  ~instance() {
    if (h == INVALID_HANDLE_VALUE) return;
    if (pending) {
      CancelIoEx(h, &ov);
      DWORD n;
      GetOverlappedResult(h, &ov, &n, TRUE);
    }
    CloseHandle(h);
  }
  // The handle, once no connect is in progress any more.
  HANDLE release() {
    if (pending) {
      DWORD n;
      GetOverlappedResult(h, &ov, &n, TRUE);
      pending = false;
    }
    return std::exchange(h, INVALID_HANDLE_VALUE);
  }

  HANDLE h;
  manualResetEvent event;
  OVERLAPPED ov{};
  bool pending = false;
};

// Keeps a few instances listening at all times, so that clients arriving
// together, or while an accepted instance is being replaced, find one free;
// hands each connected instance out as a pipeConn.
class pipeListener : public Listener {
 public:
  pipeListener(std::wstring name, std::vector<std::unique_ptr<instance>> listening)
      : name_(std::move(name)), listening_(std::move(listening)) {}

  ~pipeListener() override {
    listening_.clear();
    releaseHeld();
  }

  base::Result<std::unique_ptr<ServerConn>> Accept() override {
    for (;;) {
      bool busy;
      {
        std::lock_guard lock(mu_);
        if (closed_) return std::unique_ptr<ServerConn>();
        if (want_busy_ != is_busy_) {
          auto changed = want_busy_ ? holdEveryInstance() : freeEveryInstance();
          if (changed) {
            is_busy_ = want_busy_;
          } else {
            busy_error_ = changed.error();
            want_busy_ = is_busy_;
          }
          cv_.notify_all();
        }
        // Reset under the lock: a change after this sets it again.
        ResetEvent(control_.get());
        busy = is_busy_;
      }
      if (busy) {
        WaitForSingleObject(control_.get(), INFINITE);
        continue;
      }
      auto connected = waitForClient();
      if (!connected) return connected.error();
      if (*connected < 0) continue;
      size_t i = static_cast<size_t>(*connected);
      HANDLE conn = listening_[i]->release();
      auto next = createInstance(name_, false);
      if (!next) {
        dropServerEnd(conn);
        return next.error();
      }
      listening_[i] = std::make_unique<instance>(*next);
      return std::unique_ptr<ServerConn>(new pipeConn(conn));
    }
  }

  base::Result<void> SetBusy(bool busy) override {
    std::unique_lock lock(mu_);
    if (closed_) return base::Error("listener closed");
    if (want_busy_ == busy && is_busy_ == busy) return {};
    want_busy_ = busy;
    busy_error_.reset();
    SetEvent(control_.get());
    if (!cv_.wait_for(lock, kBusyHandshakeLimit, [&] { return is_busy_ == busy || busy_error_ || closed_; })) {
      return base::Error("the accepting thread did not answer");
    }
    if (busy_error_) return *busy_error_;
    if (is_busy_ != busy) return base::Error("listener closed");
    return {};
  }

  void Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    SetEvent(control_.get());
  }

 private:
  // Starts a connect on every instance that has none in progress and waits
  // for a client on any of them: the index of the connected instance, or -1
  // when a control change (or a client that came and went) ends the wait.
  base::Result<int> waitForClient() {
    std::vector<HANDLE> waits;
    for (size_t i = 0; i < listening_.size(); ++i) {
      instance& in = *listening_[i];
      if (!in.pending) {
        in.ov = OVERLAPPED{};
        in.ov.hEvent = in.event.get();
        ResetEvent(in.event.get());
        if (ConnectNamedPipe(in.h, &in.ov)) return static_cast<int>(i);
        DWORD err = GetLastError();
        if (err == ERROR_PIPE_CONNECTED) return static_cast<int>(i);
        if (err == ERROR_NO_DATA) {
          DisconnectNamedPipe(in.h);
          return -1;
        }
        if (err != ERROR_IO_PENDING) return base::Error::FromWindowsError(err, "connect pipe");
        in.pending = true;
      }
      waits.push_back(in.event.get());
    }
    waits.push_back(control_.get());
    DWORD r = WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, INFINITE);
    if (r < WAIT_OBJECT_0 || r >= WAIT_OBJECT_0 + listening_.size()) return -1;
    instance& in = *listening_[r - WAIT_OBJECT_0];
    in.pending = false;
    DWORD n;
    if (GetOverlappedResult(in.h, &in.ov, &n, FALSE)) return static_cast<int>(r - WAIT_OBJECT_0);
    DWORD err = GetLastError();
    if (err == ERROR_NO_DATA || err == ERROR_BROKEN_PIPE) {
      DisconnectNamedPipe(in.h);
      return -1;
    }
    return base::Error::FromWindowsError(err, "connect pipe");
  }

  // Connects to every listening instance from here and keeps them, so that
  // none is left for anyone else.
  base::Result<void> holdEveryInstance() {
    for (size_t i = 0; i < listening_.size() + kMaxHeldClients; ++i) {
      HANDLE c = CreateFileW(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (c != INVALID_HANDLE_VALUE) {
        held_clients_.push_back(c);
        continue;
      }
      DWORD err = GetLastError();
      if (err != ERROR_PIPE_BUSY) return base::Error::FromWindowsError(err, "connect to own pipe");
      for (auto& in : listening_) held_servers_.push_back(in->release());
      listening_.clear();
      return {};
    }
    return base::Errorf("the pipe took %d connections without getting busy", held_clients_.size());
  }

  base::Result<void> freeEveryInstance() {
    // The new instances come first, so the pipe never vanishes in between.
    for (int i = 0; i < kListeningInstances; ++i) {
      HANDLE h = TRY(createInstance(name_, false));
      listening_.push_back(std::make_unique<instance>(h));
    }
    releaseHeld();
    return {};
  }

  void releaseHeld() {
    for (HANDLE c : held_clients_) CloseHandle(c);
    held_clients_.clear();
    for (HANDLE s : held_servers_) dropServerEnd(s);
    held_servers_.clear();
  }

  const std::wstring name_;
  // Only the accepting thread touches these.
  std::vector<std::unique_ptr<instance>> listening_;
  std::vector<HANDLE> held_clients_;
  std::vector<HANDLE> held_servers_;

  manualResetEvent control_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  bool want_busy_ = false;
  bool is_busy_ = false;
  std::optional<base::Error> busy_error_;
};

// Whether some process serves the pipe `name` already. FILE_FLAG_FIRST_PIPE_INSTANCE
// tells on Windows, but Wine does not enforce it.
bool served(const std::wstring& name) {
  return WaitNamedPipeW(name.c_str(), 1) || GetLastError() != ERROR_FILE_NOT_FOUND;
}

}  // namespace

base::Result<std::unique_ptr<Listener>> Listener::Listen(const std::string& path) {
  std::wstring name = base::ToUTF16(path);
  if (served(name)) return base::Errorf("pipe %s is served by another process", path);
  std::vector<std::unique_ptr<instance>> listening;
  for (int i = 0; i < kListeningInstances; ++i) {
    HANDLE h = TRY(createInstance(name, i == 0));
    listening.push_back(std::make_unique<instance>(h));
  }
  return std::unique_ptr<Listener>(new pipeListener(std::move(name), std::move(listening)));
}

}  // namespace enginesim
