#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <memory>
#include <vector>

#include "base/format.h"
#include "base/utf16.h"
#include "conformance/child.h"
#include "conformance/token_win.h"
#include "harness/command_line_win.h"
#include "harness/process_win.h"

namespace conformance {

namespace {

using Handle = UniqueHandle;

base::Result<Handle> Inheritable(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE h = CreateFileW(base::ToUTF16(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Error::FromWindowsError(GetLastError(), "open " + path);
  return Handle(h);
}

}  // namespace

base::Result<ChildEnd> RunInJob(const ChildRun& run) {
  Handle log = TRY(Inheritable(run.log, GENERIC_WRITE, CREATE_ALWAYS));
  Handle nul = TRY(Inheritable("NUL", GENERIC_READ, OPEN_EXISTING));

  // Ending the job's last handle ends what is left in it: a program's own
  // children (an engine simulator, a helper) never outlive it.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job == nullptr) return base::Error::FromWindowsError(GetLastError(), "create a job object");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return base::Error::FromWindowsError(GetLastError(), "set the job's limits");
  }

  // Only the log and the empty input go to the child, whatever else this
  // process holds open.
  HANDLE inherited[2] = {nul.get(), log.get()};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> buffer(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    return base::Error::FromWindowsError(GetLastError(), "process attributes");
  }
  std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, decltype(&DeleteProcThreadAttributeList)> attributes_owner(
      attributes, &DeleteProcThreadAttributeList);
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                 nullptr)) {
    return base::Error::FromWindowsError(GetLastError(), "process attributes");
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.get();
  si.StartupInfo.hStdOutput = log.get();
  si.StartupInfo.hStdError = log.get();
  si.lpAttributeList = attributes;

  std::wstring program = base::ToUTF16(run.program);
  std::wstring cmd;
  harness::AppendQuotedArgument(cmd, program);
  for (const std::string& a : run.args) harness::AppendQuotedArgument(cmd, base::ToUTF16(a));
  std::wstring env = harness::detail::EnvironmentBlock(run.env);

  auto start = std::chrono::steady_clock::now();
  PROCESS_INFORMATION pi{};
  // Suspended until it is in the job, so that nothing it starts escapes it.
  if (!CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, env.data(), nullptr,
                      &si.StartupInfo, &pi)) {
    return base::Error::FromWindowsError(GetLastError(), "start " + run.program);
  }
  Handle process(pi.hProcess), thread(pi.hThread);
  if (!AssignProcessToJobObject(job.get(), process.get())) {
    base::Error e = base::Error::FromWindowsError(GetLastError(), "put " + run.program + " in its job");
    TerminateProcess(process.get(), 1);
    return e;
  }
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    base::Error e = base::Error::FromWindowsError(GetLastError(), "resume " + run.program);
    TerminateJobObject(job.get(), 1);
    return e;
  }

  ChildEnd end;
  auto limit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(run.limit).count();
  DWORD waited = WaitForSingleObject(process.get(), static_cast<DWORD>(limit_ms));
  if (waited == WAIT_TIMEOUT) {
    end.timed_out = true;
    TerminateJobObject(job.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
  } else if (waited != WAIT_OBJECT_0) {
    base::Error e = base::Error::FromWindowsError(GetLastError(), "wait for " + run.program);
    TerminateJobObject(job.get(), 1);
    return e;
  } else {
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) {
      return base::Error::FromWindowsError(GetLastError(), "exit status of " + run.program);
    }
    end.exit_status = static_cast<int>(code);
  }
  // What the program left running ends with the job.
  TerminateJobObject(job.get(), 1);
  end.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return end;
}

base::Result<std::string> ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return base::Error::FromWindowsError(GetLastError(), "the path of this program");
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return base::FromUTF16(path.substr(0, path.find_last_of(L"\\/")));
}

std::vector<std::string> Arguments(int, char**) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> args;
  for (int i = 1; wide != nullptr && i < n; ++i) args.push_back(base::FromUTF16(wide[i]));
  if (wide != nullptr) LocalFree(wide);
  return args;
}

std::string JoinPath(const std::string& dir, std::string_view relative) {
  std::string out = dir + "\\";
  for (char c : relative) out += c == '/' ? '\\' : c;
  return out;
}

}  // namespace conformance
