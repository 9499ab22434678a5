// tessel-conformance-service: runs one program for a conformance check as
// another identity and leaves what it printed in an exchange folder.
//   tessel-conformance-service service|run DIR LIMIT_MS [--env NAME=VALUE]... [--stdin] -- PROGRAM [ARG...]
// "service": the binary of a temporary own-process service, so the program
// runs as LocalSystem; "run": started with another user's token. Either way
// the program gets this process's environment with the --env entries added,
// standard input from DIR\stdin (or none), and is killed at the limit.

#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/deadline.h"
#include "base/file.h"
#include "base/utf16.h"
#include "conformance/host_protocol.h"
#include "harness/process.h"
#include "paths/paths.h"

namespace {

using conformance::HostRequest;

// Checked while the program runs: a stop from the service manager ends it.
constexpr auto kPoll = std::chrono::milliseconds(100);

HostRequest g_request;
HANDLE g_stop = nullptr;
SERVICE_STATUS_HANDLE g_status = nullptr;

base::Result<void> WriteText(const std::string& path, const std::string& text) {
  return base::WriteFilePlain(path, base::AsBytes(text), 0600);
}

// The status goes in under its name in one step: its presence means that the
// output files are complete.
void WriteStatus(const std::string& dir, const std::string& status) {
  const std::string final_path = paths::JoinPath(dir, conformance::kHostStatus);
  const std::string temp_path = final_path + ".tmp";
  if (!WriteText(temp_path, status) ||
      !MoveFileExW(base::ToUTF16(temp_path).c_str(), base::ToUTF16(final_path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    std::fprintf(stderr, "cannot write %s\n", final_path.c_str());
  }
}

base::Result<int> RunProgram(const HostRequest& r, HANDLE stop, std::string& out, std::string& err) {
  harness::ProcessOptions o;
  o.program = r.program;
  o.args = r.args;
  o.env = r.env;
  if (r.has_stdin) {
    o.stdin_file = paths::JoinPath(r.exchange_dir, conformance::kHostStdin);
  } else {
    o.stdin_data = "";
  }
  harness::Process p = TRY(harness::Process::Start(std::move(o)));
  const base::Deadline deadline = base::Deadline::After(r.limit);
  for (;;) {
    auto code = p.Wait(deadline.Within(kPoll));
    if (code) {
      out = p.Stdout();
      err = p.Stderr();
      return *code;
    }
    if (deadline.Expired() || (stop != nullptr && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0)) {
      p.Kill();
      (void)p.Wait(base::Deadline::After(std::chrono::seconds(10)));
      out = p.Stdout();
      err = p.Stderr();
      return base::Error(deadline.Expired() ? "the program was still running at the time limit"
                                            : "the service was stopped while the program ran");
    }
  }
}

void Serve(const HostRequest& r, HANDLE stop) {
  std::string out, err;
  auto code = RunProgram(r, stop, out, err);
  if (!WriteText(paths::JoinPath(r.exchange_dir, conformance::kHostStdout), out) ||
      !WriteText(paths::JoinPath(r.exchange_dir, conformance::kHostStderr), err)) {
    WriteStatus(r.exchange_dir, "error: cannot write the program's output");
    return;
  }
  WriteStatus(r.exchange_dir, code ? std::to_string(*code) : "error: " + code.error().Message());
}

void Report(DWORD state) {
  SERVICE_STATUS s{};
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = state;
  s.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  s.dwWin32ExitCode = NO_ERROR;
  s.dwWaitHint = state == SERVICE_STOP_PENDING ? 15000 : 0;
  SetServiceStatus(g_status, &s);
}

DWORD WINAPI Control(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP) {
    SetEvent(g_stop);
    Report(SERVICE_STOP_PENDING);
    return NO_ERROR;
  }
  return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI ServiceMain(DWORD argc, LPWSTR* argv) {
  g_status = RegisterServiceCtrlHandlerExW(argc > 0 ? argv[0] : L"", Control, nullptr);
  if (g_status == nullptr) return;
  Report(SERVICE_RUNNING);
  Serve(g_request, g_stop);
  Report(SERVICE_STOPPED);
}

}  // namespace

int main() {
  // The service manager passes the command line it stored; it is read as
  // CommandLineToArgvW splits it, the rules its writer quoted it by.
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return 2;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(base::FromUTF16(argv[i]));
  LocalFree(argv);
  auto request = conformance::ParseHostArguments(args);
  if (!request) {
    std::fprintf(stderr, "tessel-conformance-service: %s\n", request.error().Message().c_str());
    return 2;
  }
  g_request = std::move(*request);
  if (g_request.mode == conformance::HostMode::kRun) {
    Serve(g_request, nullptr);
    return 0;
  }
  g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  wchar_t name[] = L"";
  SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    WriteStatus(g_request.exchange_dir, "error: not started as a service");
    return 1;
  }
  return 0;
}
