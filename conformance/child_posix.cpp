#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

#include "conformance/child.h"
#include "harness/process_posix.h"

namespace conformance {

base::Result<ChildEnd> RunInJob(const ChildRun& run) {
  int log = open(run.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0) return base::Error::FromErrno(errno, "open " + run.log);
  int nul = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (nul < 0) {
    int e = errno;
    close(log);
    return base::Error::FromErrno(e, "open /dev/null");
  }
  // Everything the child needs is made before the fork: only async-signal-safe calls follow it.
  std::vector<std::string> args = {run.program};
  args.insert(args.end(), run.args.begin(), run.args.end());
  std::vector<std::string> env = harness::detail::ChildEnvironment(run.env);
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    close(log);
    close(nul);
    return base::Error::FromErrno(e, "start " + run.program);
  }
  if (pid == 0) {
    // The process group is the job: one signal reaches all it starts.
    setpgid(0, 0);
    dup2(nul, 0);
    dup2(log, 1);
    dup2(log, 2);
    execve(run.program.c_str(), argv.data(), envp.data());
    const char* why = strerror(errno);
    (void)!write(2, "exec failed: ", 13);
    (void)!write(2, why, strlen(why));
    _exit(127);
  }
  setpgid(pid, pid);
  close(log);
  close(nul);

  ChildEnd end;
  auto deadline = start + run.limit;
  int status = 0;
  for (;;) {
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) return base::Error::FromErrno(errno, "wait for " + run.program);
    if (std::chrono::steady_clock::now() >= deadline) {
      end.timed_out = true;
      kill(-pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // What the program left running ends with it.
  kill(-pid, SIGKILL);
  if (!end.timed_out) end.exit_status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  end.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return end;
}

base::Result<std::string> ProgramFolder() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return base::Error::FromErrno(errno, "the path of this program");
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

std::vector<std::string> Arguments(int argc, char** argv) { return {argv + std::min(argc, 1), argv + argc}; }

std::string JoinPath(const std::string& dir, std::string_view relative) {
  std::string out = dir + "/";
  for (char c : relative) out += c == '/' ? '/' : c;
  return out;
}

}  // namespace conformance
