#include <windows.h>
// After windows.h.
#include <dsrole.h>
#include <lm.h>
#include <sddl.h>
#include <userenv.h>

#include <algorithm>
#include <array>
#include <cwctype>
#include <optional>
#include <thread>

#include "base/file.h"
#include "base/format.h"
#include "base/syserror.h"
#include "base/utf16.h"
#include "conformance/accounts.h"
#include "conformance/accounts_internal.h"
#include "conformance/host_protocol.h"
#include "conformance/names.h"
#include "conformance/token_win.h"
#include "crypto/random.h"
#include "harness/command_line_win.h"
#include "harness/env.h"
#include "harness/program_path.h"
#include "harness/scratch_dir.h"
#include "paths/paths.h"
#include "util/winutil/usersids.h"

namespace conformance {

namespace {

constexpr std::string_view kWineAccounts = "Wine keeps the accounts it creates inside the creating process";
constexpr std::string_view kWineServices =
    "Wine starts services as the user who runs Wine, not as LocalSystem, and keeps no access lists";
// After the program's own limit: the host's time to kill it and write what it printed.
constexpr auto kHostGrace = std::chrono::seconds(15);
constexpr auto kPoll = std::chrono::milliseconds(50);

struct ServiceCloser {
  void operator()(SC_HANDLE h) const {
    if (h != nullptr) CloseServiceHandle(h);
  }
};
using UniqueService = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceCloser>;

bool StartsWithPrefix(std::wstring_view name) {
  const std::wstring prefix = base::ToUTF16(kNamePrefix);
  return name.size() >= prefix.size() &&
         CompareStringOrdinal(name.data(), static_cast<int>(prefix.size()), prefix.data(),
                              static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

// On a domain controller NetUserAdd makes a domain account, and only
// administrators may log on locally.
base::Result<bool> IsDomainController() {
  PDSROLE_PRIMARY_DOMAIN_INFO_BASIC info = nullptr;
  DWORD rc = DsRoleGetPrimaryDomainInformation(nullptr, DsRolePrimaryDomainInfoBasic, reinterpret_cast<PBYTE*>(&info));
  if (rc != ERROR_SUCCESS) return base::Error::FromWindowsError(rc, "DsRoleGetPrimaryDomainInformation");
  bool dc =
      info->MachineRole == DsRole_RolePrimaryDomainController || info->MachineRole == DsRole_RoleBackupDomainController;
  DsRoleFreeMemory(info);
  return dc;
}

// 40 characters with an upper-case and a lower-case letter, a digit and a
// symbol at random places: long and mixed enough for any complexity policy.
std::wstring NewPassword() {
  static constexpr std::wstring_view kClasses[] = {L"ABCDEFGHJKLMNPQRSTUVWXYZ", L"abcdefghijkmnopqrstuvwxyz",
                                                   L"23456789", L"!#%+-.=?@_~"};
  static const std::wstring kAll = [] {
    std::wstring all;
    for (auto c : kClasses) all += c;
    return all;
  }();
  std::array<uint8_t, 48> random{};
  crypto::RandomBytes(random);
  std::wstring password(40, L'\0');
  for (size_t i = 0; i < password.size(); ++i) password[i] = kAll[random[i] % kAll.size()];
  for (size_t c = 0; c < 4; ++c) {
    // Distinct places: class c goes to a slot in its own tenth of the password.
    size_t at = c * 10 + random[40 + c] % 10;
    password[at] = kClasses[c][random[44 + c] % kClasses[c].size()];
  }
  SecureZeroMemory(random.data(), random.size());
  return password;
}

void WipeText(std::wstring& s) { SecureZeroMemory(s.data(), s.size() * sizeof(wchar_t)); }

bool SameNameIgnoringCase(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                      static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// What the other identity's own environment lacks (this run's ProgramData,
// its temporary folders and the test package's variables), with `extra`
// replacing what it names.
std::vector<std::pair<std::string, std::string>> ForwardedEnvironment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::pair<std::string, std::string>> out;
  if (wchar_t* block = GetEnvironmentStringsW(); block != nullptr) {
    for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
      std::wstring_view entry(p);
      size_t eq = entry.find(L'=', 1);
      if (eq == std::wstring_view::npos) continue;
      std::wstring_view name = entry.substr(0, eq);
      bool wanted = SameNameIgnoringCase(name, L"ProgramData") || SameNameIgnoringCase(name, L"TEMP") ||
                    SameNameIgnoringCase(name, L"TMP") ||
                    (name.size() > 7 && SameNameIgnoringCase(name.substr(0, 7), L"TESSEL_"));
      bool replaced = std::any_of(extra.begin(), extra.end(),
                                  [&](const auto& e) { return SameNameIgnoringCase(name, base::ToUTF16(e.first)); });
      if (wanted && !replaced) out.emplace_back(base::FromUTF16(name), base::FromUTF16(entry.substr(eq + 1)));
    }
    FreeEnvironmentStringsW(block);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

std::string HostProgram() { return harness::HostPath(TESSEL_CONFORMANCE_SERVICE); }

std::wstring CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::wstring cmd;
  harness::AppendQuotedArgument(cmd, base::ToUTF16(program));
  for (const std::string& a : args) harness::AppendQuotedArgument(cmd, base::ToUTF16(a));
  return cmd;
}

// The request for the host; standard input, when given, is written into the
// exchange folder first, since the other identity may not open the caller's.
base::Result<HostRequest> MakeRequest(HostMode mode, const std::string& exchange, const std::string& program,
                                      const harness::ProcessOptions& options, base::Deadline deadline) {
  if (options.stdout_closed) return base::Error("a run as another identity cannot close standard output");
  HostRequest r;
  r.mode = mode;
  r.exchange_dir = exchange;
  r.limit = std::max(std::chrono::milliseconds(1),
                     std::chrono::duration_cast<std::chrono::milliseconds>(deadline.Remaining()));
  r.env = ForwardedEnvironment(options.env);
  r.program = program;
  r.args = options.args;
  std::optional<std::string> input = options.stdin_data;
  if (options.stdin_file) {
    base::Bytes b = TRY(base::ReadFile(*options.stdin_file));
    input.emplace(b.begin(), b.end());
  }
  if (input) {
    TRY(base::WriteFilePlain(paths::JoinPath(exchange, kHostStdin), base::AsBytes(*input), 0600));
    r.has_stdin = true;
  }
  return r;
}

// Waits for the host's status file; `alive` says whether the host may still write it.
base::Result<harness::RunResult> AwaitHost(const std::string& exchange, base::Deadline deadline,
                                           const std::function<bool()>& alive) {
  const base::Deadline limit = base::Deadline::At(deadline.When() + kHostGrace);
  for (;;) {
    if (auto r = TRY(ReadHostResult(exchange)); r) return std::move(*r);
    if (!alive()) {
      // It may have written the status just before it ended.
      if (auto r = TRY(ReadHostResult(exchange)); r) return std::move(*r);
      return base::Error("the host ended without a result");
    }
    if (limit.Expired()) return base::DeadlineExceededError();
    Sleep(static_cast<DWORD>(kPoll.count()));
  }
}

// A folder for one run that only the system, the administrators and `sid`
// (when given) may open: the host writes the program's output there, and
// the programs run from copies in it.
base::Result<std::string> MakeExchange(const harness::ScratchDir& base, const std::optional<std::string>& sid) {
  const std::string path = base.Join(NewName());
  std::string sddl = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  if (sid) sddl += "(A;OICI;FA;;;" + *sid + ")";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(base::ToUTF16(sddl).c_str(), SDDL_REVISION_1, &sd,
                                                            nullptr)) {
    return base::Error::FromWindowsError(GetLastError(), "build the exchange folder's access list");
  }
  SECURITY_ATTRIBUTES sa{sizeof(sa), sd, FALSE};
  BOOL ok = CreateDirectoryW(base::ToUTF16(path).c_str(), &sa);
  DWORD err = GetLastError();
  LocalFree(sd);
  if (!ok) return base::Error::FromWindowsError(err, "create " + path);
  return path;
}

// A copy inside the exchange folder. The package may lie where the user may
// not read (an administrator's own profile), or where any user may write
// (a folder at the root of the system drive), which must not become
// LocalSystem's program.
base::Result<std::string> CopyInto(const std::string& dir, const std::string& program) {
  const std::string to = paths::JoinPath(dir, paths::BaseOf(program));
  if (!CopyFileW(base::ToUTF16(program).c_str(), base::ToUTF16(to).c_str(), TRUE)) {
    return base::Error::FromWindowsError(GetLastError(), "copy " + program);
  }
  return to;
}

base::Result<void> DeleteAccount(const std::wstring& name) {
  NET_API_STATUS st = NetUserDel(nullptr, name.c_str());
  if (st != NERR_Success && st != NERR_UserNotFound) {
    return base::Error::FromWindowsError(st, "NetUserDel " + base::FromUTF16(name));
  }
  return {};
}

// A profile exists only if something loaded one; none is the usual answer.
void DeleteProfileOf(const std::string& sid) {
  if (!sid.empty()) DeleteProfileW(base::ToUTF16(sid).c_str(), nullptr, nullptr);
}

base::Result<void> StopAndDelete(SC_HANDLE service, const std::string& name) {
  SERVICE_STATUS status{};
  if (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED) {
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    for (int i = 0; i < 100 && QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED; ++i) {
      Sleep(static_cast<DWORD>(kPoll.count()));
    }
  }
  if (!DeleteService(service) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
    return base::Error::FromWindowsError(GetLastError(), "DeleteService " + name);
  }
  return {};
}

base::Result<UniqueService> OpenManager(DWORD access) {
  UniqueService scm(OpenSCManagerW(nullptr, nullptr, access));
  if (!scm) return base::Error::FromWindowsError(GetLastError(), "OpenSCManagerW");
  return scm;
}

base::Result<std::vector<std::string>> ServicesWithPrefix(SC_HANDLE scm) {
  // The list can grow between the call that sizes it and the one that fills it.
  std::vector<BYTE> services;
  DWORD needed = 0, count = 0;
  for (;;) {
    DWORD handle = 0;
    if (EnumServicesStatusExW(scm, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, services.data(),
                              static_cast<DWORD>(services.size()), &needed, &count, &handle, nullptr)) {
      break;
    }
    if (GetLastError() != ERROR_MORE_DATA)
      return base::Error::FromWindowsError(GetLastError(), "EnumServicesStatusExW");
    services.resize(services.size() + needed + 4096);
  }
  auto* entries = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSW*>(services.data());
  std::vector<std::string> out;
  for (DWORD i = 0; i < count; ++i) {
    if (StartsWithPrefix(entries[i].lpServiceName)) out.push_back(base::FromUTF16(entries[i].lpServiceName));
  }
  return out;
}

}  // namespace

struct StandardUser::State {
  std::string name;
  std::wstring wide_name;
  std::string sid;
  std::string logon;
  bool created = false;
  UniqueHandle token;  // a primary token

  ~State() {
    token.reset();
    if (created) (void)DeleteAccount(wide_name);
    DeleteProfileOf(sid);
  }

  base::Result<void> LogOn(std::wstring& password);
  base::Result<void> Verify() const;
};

// An interactive logon is what a person at the computer gets. Where policy
// denies it to Users (a hardened server), a network logon stands in: the
// right to it is the Users group's by default, and its token differs only in
// holding NETWORK instead of INTERACTIVE, which no check relies on.
base::Result<void> StandardUser::State::LogOn(std::wstring& password) {
  HANDLE raw = nullptr;
  logon = "interactive";
  if (!LogonUserW(wide_name.c_str(), L".", password.c_str(), LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT,
                  &raw)) {
    DWORD err = GetLastError();
    if (err != ERROR_LOGON_TYPE_NOT_GRANTED) return base::Error::FromWindowsError(err, "LogonUserW " + name);
    logon = "network";
    if (!LogonUserW(wide_name.c_str(), L".", password.c_str(), LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT, &raw)) {
      return base::Error::FromWindowsError(GetLastError(), "LogonUserW (network) " + name);
    }
  }
  UniqueHandle logon_token(raw);
  // A network logon gives an impersonation token; processes need a primary one.
  HANDLE primary = nullptr;
  if (!DuplicateTokenEx(logon_token.get(), MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &primary)) {
    return base::Error::FromWindowsError(GetLastError(), "DuplicateTokenEx");
  }
  token.reset(primary);
  sid = TRY(TokenUserSID(token.get()));
  return {};
}

// The logon must give someone else than this process's user, and no member of
// the Administrators group, or every check made with it would prove nothing.
base::Result<void> StandardUser::State::Verify() const {
  const std::string mine = TRY(winutil::GetCurrentUserSIDs()).User;
  if (sid == mine) return base::Error("the logon of " + name + " gave this process's own user " + sid);
  if (sid == "S-1-5-18") return base::Error("the logon of " + name + " gave the local system");
  HANDLE raw = nullptr;
  // CheckTokenMembership takes an impersonation token.
  if (!DuplicateToken(token.get(), SecurityIdentification, &raw)) {
    return base::Error::FromWindowsError(GetLastError(), "DuplicateToken");
  }
  UniqueHandle identification(raw);
  const bool member = TRY(HoldsAdministrators(identification.get()));
  if (member) return base::Error("the token of " + name + " holds the Administrators group");
  return {};
}

StandardUser::StandardUser(std::unique_ptr<State> s) : s_(std::move(s)) {}
StandardUser::~StandardUser() = default;

base::Result<std::unique_ptr<StandardUser>> StandardUser::Create() {
  if (harness::RunningUnderWine()) return NotShown(std::string(kWineAccounts));
  if (TRY(IsDomainController())) return NotShown("a domain controller has no local accounts");
  auto s = std::make_unique<State>();
  s->name = NewName();
  s->wide_name = base::ToUTF16(s->name);
  std::wstring password = NewPassword();
  std::wstring comment = L"Temporary account of the Tessel conformance checks";
  USER_INFO_1 info{};
  info.usri1_name = s->wide_name.data();
  info.usri1_password = password.data();
  info.usri1_priv = USER_PRIV_USER;
  info.usri1_comment = comment.data();
  info.usri1_flags = UF_SCRIPT | UF_DONT_EXPIRE_PASSWD | UF_PASSWD_CANT_CHANGE;
  DWORD bad_parameter = 0;
  NET_API_STATUS st = NetUserAdd(nullptr, 1, reinterpret_cast<LPBYTE>(&info), &bad_parameter);
  if (st != NERR_Success) {
    WipeText(password);
    return base::Error::FromWindowsError(st, base::Format("NetUserAdd %s (parameter %d)", s->name, bad_parameter));
  }
  s->created = true;
  auto logged_on = s->LogOn(password);
  WipeText(password);
  if (!logged_on) return logged_on.error();
  TRY(s->Verify());
  return std::unique_ptr<StandardUser>(new StandardUser(std::move(s)));
}

const std::string& StandardUser::Name() const { return s_->name; }
const std::string& StandardUser::SID() const { return s_->sid; }
const std::string& StandardUser::Logon() const { return s_->logon; }

base::Result<void> StandardUser::Impersonate(const std::function<base::Result<void>()>& fn) const {
  base::Result<void> result = base::Error("the impersonating thread did not run");
  std::thread worker([&] {
    if (!ImpersonateLoggedOnUser(s_->token.get())) {
      result = base::Error::FromWindowsError(GetLastError(), "ImpersonateLoggedOnUser");
      return;
    }
    // Without the impersonation right the thread would go on as an
    // identification token, which opens nothing: proven, not assumed.
    HANDLE raw = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &raw)) {
      result = base::Error::FromWindowsError(GetLastError(), "OpenThreadToken");
    } else {
      UniqueHandle thread_token(raw);
      auto user = TokenUserSID(thread_token.get());
      if (!user) {
        result = user.error();
      } else if (*user != s_->sid) {
        result = base::Error("the impersonating thread runs as " + *user);
      } else {
        result = fn();
      }
    }
    if (!RevertToSelf()) result = base::Error::FromWindowsError(GetLastError(), "RevertToSelf");
  });
  worker.join();
  return result;
}

namespace {

// The program runs inside the host (in its "run" mode), which writes what it
// printed into a folder the token's user may write; no handle of this
// process has to cross into the new one.
base::Result<harness::RunResult> RunWithToken(HANDLE token, const std::string& sid,
                                              const harness::ProcessOptions& options, base::Deadline deadline) {
  harness::ScratchDir base = TRY(harness::ScratchDir::Create(std::string(kNamePrefix) + "-user"));
  const std::string exchange = TRY(MakeExchange(base, sid));
  const std::string host = TRY(CopyInto(exchange, HostProgram()));
  const std::string program = TRY(CopyInto(exchange, options.program));
  HostRequest request = TRY(MakeRequest(HostMode::kRun, exchange, program, options, deadline));
  std::wstring cmd = CommandLine(host, HostArguments(request));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  // CreateProcessAsUserW would need the right to assign a primary token,
  // which an elevated administrator does not hold (error 1314); this needs
  // the impersonation right only. No profile is loaded, so none is made.
  if (!CreateProcessWithTokenW(token, 0, base::ToUTF16(host).c_str(), cmd.data(), CREATE_UNICODE_ENVIRONMENT, nullptr,
                               base::ToUTF16(exchange).c_str(), &si, &pi)) {
    return base::Error::FromWindowsError(GetLastError(), "CreateProcessWithTokenW " + host);
  }
  CloseHandle(pi.hThread);
  UniqueHandle process(pi.hProcess);
  auto result = AwaitHost(exchange, deadline, [&] { return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT; });
  if (WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), 10000);
  }
  return result;
}

}  // namespace

base::Result<harness::RunResult> StandardUser::Run(const harness::ProcessOptions& options,
                                                   base::Deadline deadline) const {
  return RunWithToken(s_->token.get(), s_->sid, options, deadline);
}

namespace detail {

base::Result<harness::RunResult> RunWithOwnToken(const harness::ProcessOptions& options, base::Deadline deadline) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY, &raw)) {
    return base::Error::FromWindowsError(GetLastError(), "OpenProcessToken");
  }
  UniqueHandle own(raw);
  HANDLE primary = nullptr;
  if (!DuplicateTokenEx(own.get(), MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &primary)) {
    return base::Error::FromWindowsError(GetLastError(), "DuplicateTokenEx");
  }
  UniqueHandle token(primary);
  const std::string sid = TRY(TokenUserSID(token.get()));
  return RunWithToken(token.get(), sid, options, deadline);
}

base::Result<std::vector<std::string>> ServiceNames() {
  UniqueService scm = TRY(OpenManager(SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
  return ServicesWithPrefix(scm.get());
}

}  // namespace detail

base::Result<harness::RunResult> RunAsLocalSystem(const harness::ProcessOptions& options, base::Deadline deadline) {
  if (harness::RunningUnderWine()) return NotShown(std::string(kWineServices));
  return detail::RunAsService(options, deadline);
}

base::Result<harness::RunResult> detail::RunAsService(const harness::ProcessOptions& options, base::Deadline deadline) {
  harness::ScratchDir base = TRY(harness::ScratchDir::Create(std::string(kNamePrefix) + "-system"));
  const std::string exchange = TRY(MakeExchange(base, std::nullopt));
  const std::string host = TRY(CopyInto(exchange, HostProgram()));
  const std::string program = TRY(CopyInto(exchange, options.program));
  HostRequest request = TRY(MakeRequest(HostMode::kService, exchange, program, options, deadline));
  std::wstring binary = CommandLine(host, HostArguments(request));
  UniqueService scm = TRY(OpenManager(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  const std::string name = NewName();
  const std::wstring wide_name = base::ToUTF16(name);
  // No account given: the service runs as LocalSystem.
  UniqueService service(CreateServiceW(scm.get(), wide_name.c_str(), wide_name.c_str(),
                                       SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                       binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service) return base::Error::FromWindowsError(GetLastError(), "CreateServiceW " + name);
  auto run = [&]() -> base::Result<harness::RunResult> {
    if (!StartServiceW(service.get(), 0, nullptr)) {
      return base::Error::FromWindowsError(GetLastError(), "StartServiceW " + name);
    }
    return AwaitHost(exchange, deadline, [&] {
      SERVICE_STATUS status{};
      return QueryServiceStatus(service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED;
    });
  };
  auto result = run();
  auto deleted = StopAndDelete(service.get(), name);
  if (!result) return result;
  if (!deleted) return deleted.error();
  return result;
}

base::Result<std::vector<std::string>> SweepLeftovers() {
  std::vector<std::string> removed;
  LPBYTE buf = nullptr;
  DWORD read = 0, total = 0, resume = 0;
  NET_API_STATUS st =
      NetUserEnum(nullptr, 0, FILTER_NORMAL_ACCOUNT, &buf, MAX_PREFERRED_LENGTH, &read, &total, &resume);
  std::unique_ptr<BYTE, decltype(&NetApiBufferFree)> owned(buf, &NetApiBufferFree);
  if (st != NERR_Success) return base::Error::FromWindowsError(st, "NetUserEnum");
  for (DWORD i = 0; i < read; ++i) {
    std::wstring name = reinterpret_cast<USER_INFO_0*>(buf)[i].usri0_name;
    if (!StartsWithPrefix(name)) continue;
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sid_size = sizeof sid, domain_size = 256;
    std::wstring domain(domain_size, L'\0');
    SID_NAME_USE use;
    std::string sid_text;
    if (LookupAccountNameW(nullptr, name.c_str(), sid, &sid_size, domain.data(), &domain_size, &use)) {
      if (auto text = SIDText(sid)) sid_text = *text;
    }
    TRY(DeleteAccount(name));
    DeleteProfileOf(sid_text);
    removed.push_back(base::FromUTF16(name));
  }
  UniqueService scm = TRY(OpenManager(SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
  for (const std::string& name : TRY(ServicesWithPrefix(scm.get()))) {
    UniqueService service(
        OpenServiceW(scm.get(), base::ToUTF16(name).c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    if (!service) return base::Error::FromWindowsError(GetLastError(), "OpenServiceW " + name);
    TRY(StopAndDelete(service.get(), name));
    removed.push_back(name);
  }
  return removed;
}

}  // namespace conformance
