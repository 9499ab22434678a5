#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/format.h"
#include "harness/process_internal.h"
#include "harness/process_posix.h"

extern char** environ;

namespace harness::detail {

namespace {

// Closes the descriptor it holds, once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    Reset();
    fd_ = std::exchange(o.fd_, -1);
    return *this;
  }
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

base::Result<std::pair<Fd, Fd>> Pipe() {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return base::Error::FromErrno(errno, "pipe");
  return std::pair<Fd, Fd>(Fd(p[0]), Fd(p[1]));
}

class PosixChild : public Child {
 public:
  PosixChild(pid_t pid, Fd stdin_w, Fd stdout_r, Fd stderr_r, Fd stop_r, Fd stop_w, OutputBuffer& out,
             OutputBuffer& err)
      : pid_(pid), stdin_(std::move(stdin_w)), stop_r_(std::move(stop_r)), stop_w_(std::move(stop_w)) {
    out_thread_ = std::thread([this, fd = std::move(stdout_r), &out]() mutable { ReadAll(std::move(fd), out); });
    err_thread_ = std::thread([this, fd = std::move(stderr_r), &err]() mutable { ReadAll(std::move(fd), err); });
  }

  ~PosixChild() override {
    if (!reaped_) {
      Kill();
      int status;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    StopReaders();
    out_thread_.join();
    err_thread_.join();
  }

  base::Result<void> WriteStdin(std::string_view data) override {
    std::lock_guard lock(stdin_mu_);
    while (!data.empty()) {
      if (stdin_.get() < 0) return base::Error("standard input is closed");
      ssize_t n = write(stdin_.get(), data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::Error::FromErrno(errno, "write to standard input");
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  void CloseStdin() override {
    std::lock_guard lock(stdin_mu_);
    stdin_.Reset();
  }

  base::Result<int> WaitExit(base::Deadline deadline) override {
    std::lock_guard lock(wait_mu_);
    while (!reaped_) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (r < 0 && errno != EINTR) return base::Error::FromErrno(errno, "waitpid");
      if (deadline.Expired()) return base::DeadlineExceededError();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return exit_code_;
  }

  void Kill() override {
    std::lock_guard lock(wait_mu_);
    if (!reaped_) kill(pid_, SIGKILL);
  }

  void StopReaders() override {
    char b = 0;
    (void)!write(stop_w_.get(), &b, 1);
  }

 private:
  void ReadAll(Fd fd, OutputBuffer& buf) {
    char chunk[4096];
    while (fd.get() >= 0) {
      pollfd p[2] = {{fd.get(), POLLIN, 0}, {stop_r_.get(), POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (p[1].revents != 0) break;  // told to stop
      ssize_t n = read(fd.get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buf.Append(std::string_view(chunk, static_cast<size_t>(n)));
    }
    buf.Finish();
  }

  const pid_t pid_;
  std::mutex stdin_mu_;
  Fd stdin_;
  Fd stop_r_;
  Fd stop_w_;
  std::thread out_thread_;
  std::thread err_thread_;
  std::mutex wait_mu_;
  bool reaped_ = false;
  int exit_code_ = 0;
};

}  // namespace

std::vector<std::string> ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [n, v] : extra) replaced = replaced || n == name;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [n, v] : extra) env.push_back(n + "=" + v);
  return env;
}

base::Result<std::unique_ptr<Child>> Spawn(const ProcessOptions& options, OutputBuffer& out, OutputBuffer& err) {
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { signal(SIGPIPE, SIG_IGN); });

  auto [in_r, in_w] = TRY(Pipe());
  auto [out_r, out_w] = TRY(Pipe());
  auto [err_r, err_w] = TRY(Pipe());
  auto [stop_r, stop_w] = TRY(Pipe());
  if (options.stdout_closed) out_r.Reset();
  Fd in_file;
  if (options.stdin_file) {
    in_file = Fd(open(options.stdin_file->c_str(), O_RDONLY | O_CLOEXEC));
    if (in_file.get() < 0) return base::Error::FromErrno(errno, "open " + *options.stdin_file);
    in_w.Reset();
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copies; every other descriptor of ours
  // has it set, so the child gets exactly these three.
  posix_spawn_file_actions_adddup2(&actions, options.stdin_file ? in_file.get() : in_r.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.get(), 2);

  std::vector<std::string> argv_s{options.program};
  argv_s.insert(argv_s.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = ChildEnvironment(options.env);
  std::vector<char*> envp;
  for (std::string& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Ignored signals stay ignored across exec; the child gets the default
  // that a program finds when a shell or an installer starts it.
  posix_spawnattr_t attrs;
  posix_spawnattr_init(&attrs);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attrs, &defaults);
  posix_spawnattr_setflags(&attrs, POSIX_SPAWN_SETSIGDEF);

  pid_t pid;
  int rc = posix_spawn(&pid, options.program.c_str(), &actions, &attrs, argv.data(), envp.data());
  posix_spawnattr_destroy(&attrs);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return base::Error::FromErrno(rc, "start " + options.program);
  return std::unique_ptr<Child>(new PosixChild(pid, std::move(in_w), std::move(out_r), std::move(err_r),
                                               std::move(stop_r), std::move(stop_w), out, err));
}

}  // namespace harness::detail
