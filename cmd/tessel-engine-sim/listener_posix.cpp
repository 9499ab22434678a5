/*
 * Serves the local pipe over a Unix stream socket and can make it look fully occupied on request.
 * Listen clears a stale socket file, binds, and hands the descriptors to a socketListener, whose
 * Accept loop waits on both the socket and a wake pipe. SetBusy and Close change flags under a
 * mutex and write to that pipe, and Accept rereads the flags on each pass. To become busy, SetBusy
 * waits until Accept has paused, shrinks the listen queue and fills it with its own connections.
 * Accepted clients become socketConn objects, which are independent of the listener.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "base/deadline.h"
#include "base/format.h"
#include "base/syserror.h"
#include "cmd/tessel-engine-sim/listener.h"

namespace enginesim {

namespace {

// Listen queue while serving. Busy shrinks it to 0, so that one connection
// the simulator makes to itself fills it.
constexpr int kBacklog = 64;
// Upper bound for the filling loop in SetBusy, 4 * 64 = 256 connections, so that a queue that
// doesn't fill ends in an error rather than an endless loop.
constexpr int kMaxFillers = 4 * kBacklog;
constexpr auto kBusyHandshakeLimit = std::chrono::seconds(10);

// Milliseconds for poll(): -1 for a deadline that never comes.
int pollTimeout(base::Deadline d) {
  if (d.When() == base::Deadline::Clock::time_point::max()) return -1;
  // Rounds up, so that 0.4 ms left becomes a wait of 1 ms. Rounding down would give 0 and make
  // poll() report a timeout before the deadline.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d.Remaining()).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

base::Error interruptedError() { return base::Error("connection interrupted"); }

class socketConn : public ServerConn {
 public:
  explicit socketConn(int fd) : fd_(fd) {}
  ~socketConn() override { Close(); }

  // Returns 0 when the peer has closed its end. The socket is non-blocking, so a readiness report
  // that turns out to be wrong leads back to waiting, not to an error.
  base::Result<size_t> Read(std::span<uint8_t> buf, base::Deadline deadline) override {
    for (;;) {
      if (interrupted_) return interruptedError();
      TRY(waitFor(POLLIN, deadline));
      // Checked again after the wait because Interrupt wakes poll() by shutting the socket down.
      // Without this, recv() would return 0 and the interruption would look like a normal end of
      // stream.
      if (interrupted_) return interruptedError();
      ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return base::Error::FromErrno(errno, "read");
    }
  }

  // Sends everything or fails; after an error, part of the data may already have gone out. The one
  // deadline covers all the partial sends together.
  base::Result<void> Write(std::span<const uint8_t> data, base::Deadline deadline) override {
    while (!data.empty()) {
      if (interrupted_) return interruptedError();
      TRY(waitFor(POLLOUT, deadline));
      if (interrupted_) return interruptedError();
      // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; otherwise SIGPIPE would
      // by default end the process.
      ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        data = data.subspan(static_cast<size_t>(n));
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return base::Error::FromErrno(errno, "write");
      }
    }
    return {};
  }

  void Interrupt() override {
    // Set before the shutdown, so that a thread woken by it already sees the flag.
    interrupted_ = true;
    // Keeps Close from closing the descriptor between the check and the shutdown; its number could
    // by then belong to another file.
    std::lock_guard lock(mu_);
    // Wakes a poll() in another thread; the descriptor stays ours until Close.
    if (!closed_) shutdown(fd_, SHUT_RDWR);
  }

  void Close() override {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    close(fd_);
  }

 private:
  base::Result<void> waitFor(short events, base::Deadline deadline) {
    for (;;) {
      pollfd p{fd_, events, 0};
      int r = poll(&p, 1, pollTimeout(deadline));
      // Hang-ups and socket errors count as ready too; the recv() or send() that follows reports
      // them.
      if (r > 0) return {};
      if (r == 0) return base::DeadlineExceededError();
      if (errno != EINTR) return base::Error::FromErrno(errno, "poll");
    }
  }

  const int fd_;
  std::atomic<bool> interrupted_{false};
  std::mutex mu_;
  bool closed_ = false;
};

class socketListener : public Listener {
 public:
  socketListener(int fd, std::string path, int wake_read, int wake_write, sockaddr_un addr)
      : fd_(fd), path_(std::move(path)), wake_read_(wake_read), wake_write_(wake_write), addr_(addr) {}

  // Takes no lock, so the thread in Accept must have finished before the listener is destroyed.
  // Close only asks it to finish; the descriptors and the socket file go here.
  ~socketListener() override {
    close(fd_);
    unlink(path_.c_str());
    close(wake_read_);
    close(wake_write_);
    for (int f : fillers_) close(f);
  }

  base::Result<std::unique_ptr<ServerConn>> Accept() override {
    for (;;) {
      bool listening;
      {
        std::lock_guard lock(mu_);
        if (closed_) return std::unique_ptr<ServerConn>();
        // Tells SetBusy that this thread has seen the request. From here until the next pass it
        // won't accept while paused, which is what lets the queue stay full.
        paused_ = want_busy_;
        cv_.notify_all();
        listening = !paused_;
      }
      // While paused, no events are requested for the listening socket, so queued connections
      // don't wake the loop and stay where they are.
      pollfd fds[2] = {{wake_read_, POLLIN, 0}, {fd_, static_cast<short>(listening ? POLLIN : 0), 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return base::Error::FromErrno(errno, "poll");
      }
      if (fds[0].revents != 0) {
        char drain[64];
        // Empties the non-blocking pipe, since a byte left behind would make the next poll()
        // return at once. Several wake-ups may merge into one, because the state is read from the
        // flags and not from the bytes.
        while (read(wake_read_, drain, sizeof drain) > 0) {
        }
      }
      if (!listening || (fds[1].revents & POLLIN) == 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c >= 0) return std::unique_ptr<ServerConn>(new socketConn(c));
      // These errors concern a single attempt, such as a client that gave up before being
      // accepted, so the listener keeps going.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
        return base::Error::FromErrno(errno, "accept");
      }
    }
  }

  base::Result<void> SetBusy(bool busy) override {
    std::unique_lock lock(mu_);
    if (closed_) return base::Error("listener closed");
    if (want_busy_ == busy) return {};
    want_busy_ = busy;
    wake();
    if (!busy) {
      // Restores the queue length before the placeholders are closed. Freeing doesn't wait for
      // Accept to resume.
      if (listen(fd_, kBacklog) != 0) return base::Error::FromErrno(errno, "listen");
      // Their queued connections end at once when accepted.
      for (int f : fillers_) close(f);
      fillers_.clear();
      return {};
    }
    // Only once Accept is paused can the queue stay full.
    if (!cv_.wait_for(lock, kBusyHandshakeLimit, [&] { return paused_ || closed_; })) {
      return base::Error("the accepting thread did not pause");
    }
    // The wait also ends on Close, so the flag has to be checked again.
    if (closed_) return base::Error("listener closed");
    // With a backlog of 0 and an empty queue, the first connect succeeds and is kept, and the
    // second gets EAGAIN, so one placeholder is enough. If clients are already queued, the first
    // attempt may get EAGAIN and none is needed.
    if (listen(fd_, 0) != 0) return base::Error::FromErrno(errno, "listen");
    while (fillers_.size() < kMaxFillers) {
      int f = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (f < 0) return base::Error::FromErrno(errno, "socket");
      if (connect(f, reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_) == 0) {
        fillers_.push_back(f);
        continue;
      }
      // Saved first because close() may overwrite errno.
      int err = errno;
      close(f);
      if (err == EAGAIN) return {};
      return base::Error::FromErrno(err, "connect to own socket");
    }
    return base::Errorf("the listen queue took %d connections without filling", kMaxFillers);
  }

  void Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    wake();
  }

 private:
  // A failed write is ignored: if the pipe is full, it is readable already and Accept will wake
  // anyway.
  void wake() {
    char b = 0;
    (void)!write(wake_write_, &b, 1);
  }

  const int fd_;
  const std::string path_;
  const int wake_read_;
  const int wake_write_;
  const sockaddr_un addr_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  bool want_busy_ = false;
  // Accept's answer to want_busy_: written by the accepting thread, awaited by SetBusy through
  // cv_.
  bool paused_ = false;
  std::vector<int> fillers_;
};

// Removes a socket file that nobody serves; refuses one that is served.
base::Result<void> removeStaleSocket(const std::string& path, const sockaddr_un& addr) {
  // lstat() doesn't follow links, so a symbolic link at this path is refused as not being a
  // socket, even if it points to one.
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return base::Error::FromErrno(errno, base::Format("stat %s", path));
  }
  if (!S_ISSOCK(st.st_mode)) return base::Errorf("%s exists and is not a socket", path);
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) return base::Error::FromErrno(errno, "socket");
  int r = connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  int err = errno;
  close(probe);
  // EAGAIN means that a listener exists but its queue is full, as with a simulator that is busy.
  // Other connect errors, such as a refused connection, let the file be removed.
  if (r == 0 || err == EAGAIN) return base::Errorf("%s is served by another process", path);
  if (unlink(path.c_str()) != 0) return base::Error::FromErrno(errno, base::Format("remove %s", path));
  return {};
}

}  // namespace

base::Result<std::unique_ptr<Listener>> Listener::Listen(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Uses >= to leave room for the terminating zero, which comes from the zeroed struct. With the
  // 108-byte sun_path of Linux, 107 characters is the longest path accepted.
  if (path.size() >= sizeof addr.sun_path) return base::Errorf("socket path %q is too long", path);
  std::memcpy(addr.sun_path, path.data(), path.size());

  std::error_code ec;
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);
  if (ec) return base::Error::FromSystem(ec, "create " + dir.string());
  // Has to come before bind(), which fails if the file exists, even when nobody serves it.
  TRY(removeStaleSocket(path, addr));

  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return base::Error::FromErrno(errno, "socket");
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, kBacklog) != 0) {
    int err = errno;
    close(fd);
    return base::Error::FromErrno(err, base::Format("listen on %s", path));
  }
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    int err = errno;
    close(fd);
    unlink(path.c_str());
    return base::Error::FromErrno(err, "pipe");
  }
  return std::unique_ptr<Listener>(new socketListener(fd, path, wake[0], wake[1], addr));
}

}  // namespace enginesim
