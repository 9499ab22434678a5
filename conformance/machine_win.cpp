#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <dsrole.h>
#include <lm.h>
#include <sddl.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "base/format.h"
#include "base/utf16.h"
#include "client/local/local.h"
#include "conformance/machine.h"
#include "conformance/token_win.h"
#include "harness/env.h"

namespace conformance {

namespace {

constexpr std::string_view kRunner = "tessel-conformance: ";

using Token = UniqueHandle;

base::Result<Token> ProcessToken() {
  HANDLE h = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &h)) {
    return base::Error::FromWindowsError(GetLastError(), "open this process's token");
  }
  return Token(h);
}

// One variable-length part of the token (TokenUser, TokenOwner, ...).
base::Result<std::vector<uint8_t>> TokenPart(HANDLE token, TOKEN_INFORMATION_CLASS part, const char* name) {
  DWORD size = 0;
  GetTokenInformation(token, part, nullptr, 0, &size);
  std::vector<uint8_t> buffer(size == 0 ? 1 : size);
  if (!GetTokenInformation(token, part, buffer.data(), size, &size)) {
    return base::Error::FromWindowsError(GetLastError(), base::Format("read the token's %s", name));
  }
  return buffer;
}

// "DOMAIN\name (S-1-...)", or the SID alone when it has no name here.
std::string Account(PSID sid) {
  wchar_t name[256], domain[256];
  DWORD name_size = 256, domain_size = 256;
  SID_NAME_USE use;
  auto text = SIDText(sid);
  std::string sid_text = text ? *text : "an unreadable SID";
  if (!LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) return sid_text;
  std::string account =
      domain_size > 0 ? base::FromUTF16(domain) + "\\" + base::FromUTF16(name) : base::FromUTF16(name);
  return account + " (" + sid_text + ")";
}

base::Result<bool> Elevated() {
  Token token = TRY(ProcessToken());
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) {
    return base::Error::FromWindowsError(GetLastError(), "read the token's elevation");
  }
  return elevation.TokenIsElevated != 0;
}

base::Result<bool> DomainController() {
  DSROLE_PRIMARY_DOMAIN_INFO_BASIC* info = nullptr;
  DWORD rc = DsRoleGetPrimaryDomainInformation(nullptr, DsRolePrimaryDomainInfoBasic, reinterpret_cast<PBYTE*>(&info));
  if (rc != ERROR_SUCCESS) return base::Error::FromWindowsError(rc, "DsRoleGetPrimaryDomainInformation");
  bool controller =
      info->MachineRole == DsRole_RolePrimaryDomainController || info->MachineRole == DsRole_RoleBackupDomainController;
  DsRoleFreeMemory(info);
  return controller;
}

// A pipe exists when a wait for it does not end at once with "not found":
// WaitNamedPipe returns at once when no instance of the pipe exists.
bool PipeExists(std::string_view pipe) {
  if (WaitNamedPipeW(base::ToUTF16(pipe).c_str(), 1)) return true;
  DWORD e = GetLastError();
  return e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND && e != ERROR_BAD_PATHNAME;
}

// Rights that let their holder replace or change a file or folder.
constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                      WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// SYSTEM, Administrators, TrustedInstaller and the running user.
class Trusted {
 public:
  static base::Result<Trusted> Make() {
    Trusted t;
    Token token = TRY(ProcessToken());
    t.user_ = TRY(TokenPart(token.get(), TokenUser, "user"));
    for (const char* text :
         {"S-1-5-18", "S-1-5-32-544", "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"}) {
      PSID sid = nullptr;
      if (!ConvertStringSidToSidW(base::ToUTF16(text).c_str(), &sid)) {
        return base::Error::FromWindowsError(GetLastError(), base::Format("the SID %s", text));
      }
      t.sids_.emplace_back(sid, &LocalFree);
    }
    return t;
  }
  bool Holds(PSID sid) const {
    if (EqualSid(sid, reinterpret_cast<const TOKEN_USER*>(user_.data())->User.Sid)) return true;
    for (const auto& s : sids_) {
      if (EqualSid(sid, s.get())) return true;
    }
    return false;
  }

 private:
  std::vector<uint8_t> user_;
  std::vector<std::unique_ptr<void, decltype(&LocalFree)>> sids_;
};

// Who other than the trusted could change `path`: its owner (who may always
// rewrite its access list), or an allowing entry with a changing right. An
// entry that only passes to children is judged on those children.
base::Result<std::optional<std::string>> ChangerOf(const std::string& path, const Trusted& trusted) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD rc = GetNamedSecurityInfoW(base::ToUTF16(path).c_str(), SE_FILE_OBJECT,
                                   OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                                   nullptr, &sd);
  if (rc != ERROR_SUCCESS) return base::Error::FromWindowsError(rc, "read the access list of " + path);
  std::unique_ptr<void, decltype(&LocalFree)> sd_owner(sd, &LocalFree);
  if (owner != nullptr && !trusted.Holds(owner)) return Account(owner) + ", its owner,";
  if (dacl == nullptr) return std::string("everyone (it has no access list)");
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
    if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE || (ace->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = &allowed->SidStart;
    if ((allowed->Mask & kChangeRights) != 0 && !trusted.Holds(sid)) return Account(sid);
  }
  return std::optional<std::string>();
}

base::Result<void> CheckTree(const std::string& path, const Trusted& trusted, int depth) {
  if (auto who = TRY(ChangerOf(path, trusted))) {
    return base::Errorf(
        "%sthe package can be changed by %s through %s: the LocalSystem checks run programs from it, so whoever can "
        "replace one runs code as LocalSystem. Put the package in a folder that only administrators can change (a "
        "folder unzipped directly under C:\\ inherits modify rights for Authenticated Users from C:\\)",
        kRunner, *who, path);
  }
  DWORD attributes = GetFileAttributesW(base::ToUTF16(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return {};
  // A link would take the check, and the programs, outside the package.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return base::Errorf("%sthe package holds a link or junction at %s: it must be plain folders and files", kRunner,
                        path);
  }
  if (depth > 32) return base::Errorf("%sthe package's folders nest too deep at %s", kRunner, path);
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(base::ToUTF16(path + "\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return base::Error::FromWindowsError(GetLastError(), "list " + path);
  std::unique_ptr<void, decltype(&FindClose)> find_owner(find, &FindClose);
  do {
    std::wstring_view name(found.cFileName);
    if (name == L"." || name == L"..") continue;
    TRY(CheckTree(path + "\\" + base::FromUTF16(name), trusted, depth + 1));
  } while (FindNextFileW(find, &found));
  return {};
}

std::string RegistryText(const wchar_t* key, const wchar_t* value) {
  wchar_t buffer[512];
  DWORD size = sizeof buffer;
  LSTATUS rc = RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_SZ, nullptr, buffer, &size);
  if (rc != ERROR_SUCCESS) return Unknown(base::Error::FromWindowsError(rc, "read " + base::FromUTF16(value)));
  return base::FromUTF16(buffer);
}

base::Result<DWORD> RegistryNumber(const wchar_t* key, const wchar_t* value) {
  DWORD number = 0, size = sizeof number;
  LSTATUS rc = RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_DWORD, nullptr, &number, &size);
  if (rc != ERROR_SUCCESS) return base::Error::FromWindowsError(rc, "read " + base::FromUTF16(value));
  return number;
}

constexpr const wchar_t* kCurrentVersion = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

void VersionFacts(std::vector<Fact>& facts) {
  using RtlGetVersionFn = LONG(WINAPI*)(RTL_OSVERSIONINFOEXW*);
  RTL_OSVERSIONINFOEXW v{};
  v.dwOSVersionInfoSize = sizeof v;
  auto* get = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  if (get == nullptr || get(&v) != 0) {
    facts.emplace_back("windows_version", "unknown: RtlGetVersion failed");
    facts.emplace_back("product_type", "unknown: RtlGetVersion failed");
  } else {
    facts.emplace_back("windows_version",
                       base::Format("%d.%d.%d", static_cast<int>(v.dwMajorVersion), static_cast<int>(v.dwMinorVersion),
                                    static_cast<int>(v.dwBuildNumber)));
    const char* type = v.wProductType == VER_NT_WORKSTATION         ? "workstation"
                       : v.wProductType == VER_NT_DOMAIN_CONTROLLER ? "domain controller"
                       : v.wProductType == VER_NT_SERVER            ? "server"
                                                                    : "other";
    facts.emplace_back("product_type", type);
  }
  auto ubr = RegistryNumber(kCurrentVersion, L"UBR");
  facts.emplace_back("windows_update_build", ubr ? std::to_string(*ubr) : Unknown(ubr.error()));
  facts.emplace_back("edition", RegistryText(kCurrentVersion, L"EditionID"));
  facts.emplace_back("product_name", RegistryText(kCurrentVersion, L"ProductName"));
}

void JoinFacts(std::vector<Fact>& facts) {
  LPWSTR name = nullptr;
  NETSETUP_JOIN_STATUS status = NetSetupUnknownStatus;
  NET_API_STATUS rc = NetGetJoinInformation(nullptr, &name, &status);
  if (rc != NERR_Success) {
    std::string why = Unknown(base::Error::FromWindowsError(rc, "NetGetJoinInformation"));
    facts.emplace_back("joined_to", why);
    facts.emplace_back("joined_name", why);
  } else {
    facts.emplace_back("joined_to", status == NetSetupDomainName      ? "domain"
                                    : status == NetSetupWorkgroupName ? "workgroup"
                                    : status == NetSetupUnjoined      ? "nothing"
                                                                      : "unknown");
    facts.emplace_back("joined_name", name != nullptr ? base::FromUTF16(name) : "");
    if (name != nullptr) NetApiBufferFree(name);
  }
  // Entra join (NetGetAadJoinInformation) exists from Windows 10 on: looked
  // up at run time so that the runner starts where it is missing.
  HMODULE netapi = LoadLibraryExW(L"netapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  using GetFn = HRESULT(WINAPI*)(LPCWSTR, void**);
  using FreeFn = VOID(WINAPI*)(void*);
  auto get =
      netapi == nullptr
          ? nullptr
          : reinterpret_cast<GetFn>(reinterpret_cast<void (*)()>(GetProcAddress(netapi, "NetGetAadJoinInformation")));
  auto free =
      netapi == nullptr
          ? nullptr
          : reinterpret_cast<FreeFn>(reinterpret_cast<void (*)()>(GetProcAddress(netapi, "NetFreeAadJoinInformation")));
  if (get == nullptr || free == nullptr) {
    facts.emplace_back("entra_join", "unknown: netapi32.dll has no NetGetAadJoinInformation");
    return;
  }
  void* info = nullptr;
  HRESULT hr = get(nullptr, &info);
  if (FAILED(hr)) {
    facts.emplace_back("entra_join",
                       Unknown(base::Error::FromWindowsError(static_cast<uint32_t>(hr), "NetGetAadJoinInformation")));
  } else if (info == nullptr) {
    facts.emplace_back("entra_join", "not joined");
  } else {
    // DSREG_JOIN_INFO begins with its join type.
    int type = *static_cast<const int*>(info);
    facts.emplace_back("entra_join", type == 1 ? "device joined" : type == 2 ? "workplace joined" : "unknown type");
    free(info);
  }
}

void TPMFact(std::vector<Fact>& facts) {
  // TPM_DEVICE_INFO, as Tbsi_GetDeviceInfo fills it.
  struct DeviceInfo {
    UINT32 structVersion, tpmVersion, tpmInterfaceType, tpmImpRevision;
  };
  HMODULE tbs = LoadLibraryExW(L"tbs.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  using InfoFn = UINT32(WINAPI*)(UINT32, void*);
  auto info = tbs == nullptr
                  ? nullptr
                  : reinterpret_cast<InfoFn>(reinterpret_cast<void (*)()>(GetProcAddress(tbs, "Tbsi_GetDeviceInfo")));
  if (info == nullptr) {
    facts.emplace_back("tpm", "unknown: tbs.dll or its Tbsi_GetDeviceInfo is missing");
    return;
  }
  DeviceInfo device{};
  UINT32 rc = info(sizeof device, &device);
  constexpr UINT32 kTPMNotFound = 0x8028400F;  // TBS_E_TPM_NOT_FOUND
  if (rc == kTPMNotFound) {
    facts.emplace_back("tpm", "none");
  } else if (rc != 0) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(rc));
    facts.emplace_back("tpm", base::Format("unknown: Tbsi_GetDeviceInfo answered %s", code));
  } else {
    facts.emplace_back("tpm", device.tpmVersion == 2 ? "2.0" : device.tpmVersion == 1 ? "1.2" : "other version");
  }
}

void OwnerFacts(std::vector<Fact>& facts) {
  DWORD policy = 0, size = sizeof policy;
  LSTATUS rc = RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Lsa", L"NoDefaultAdminOwner",
                            RRF_RT_REG_DWORD, nullptr, &policy, &size);
  facts.emplace_back("no_default_admin_owner", rc == ERROR_SUCCESS          ? std::to_string(policy)
                                               : rc == ERROR_FILE_NOT_FOUND ? "absent"
                                                                            : Unknown(base::Error::FromWindowsError(
                                                                                  rc, "read NoDefaultAdminOwner")));
  auto token = ProcessToken();
  if (!token) {
    facts.emplace_back("token_default_owner", Unknown(token.error()));
    return;
  }
  auto owner = TokenPart(token->get(), TokenOwner, "owner");
  facts.emplace_back("token_default_owner", owner ? Account(reinterpret_cast<const TOKEN_OWNER*>(owner->data())->Owner)
                                                  : Unknown(owner.error()));
}

}  // namespace

base::Result<void> ForThisSystem() { return {}; }

base::Result<void> MayRun(const std::string& package_root) {
  auto elevated = Elevated();
  if (!elevated) return base::Errorf("%scannot tell whether it runs elevated: %s", kRunner, elevated.error().Message());
  if (!*elevated) {
    return base::Errorf(
        "%srun it elevated (from an administrator's command prompt): its checks make accounts and "
        "services and read what only administrators may",
        kRunner);
  }
  auto controller = DomainController();
  if (!controller) {
    return base::Errorf("%scannot tell whether this computer is a domain controller: %s", kRunner,
                        controller.error().Message());
  }
  if (*controller) {
    return base::Errorf(
        "%sthis computer is a domain controller: the checks' temporary accounts would be domain "
        "accounts; run it on a member or workgroup computer",
        kRunner);
  }
  struct Service {
    std::string_view name, pipe;
  };
  for (const Service& s : {Service{"the Lumenfield Tessel engine", local::kEnginePipe},
                           Service{"the Tailscale service", local::kTailscalePipe}}) {
    if (PipeExists(s.pipe)) {
      return base::Errorf(
          "%s%s runs on this computer (its pipe %s exists): the checks serve that pipe with a "
          "simulator; stop the service, or use a computer without it",
          kRunner, s.name, s.pipe);
    }
  }
  // Wine keeps no access lists of its own to judge: what it reports for a
  // file is no Windows answer, so the folder's check is Windows' alone.
  if (harness::RunningUnderWine()) return {};
  Trusted trusted = TRY(Trusted::Make());
  if (auto checked = CheckTree(package_root, trusted, 0); !checked) {
    if (checked.error().Message().starts_with(kRunner)) return checked.error();
    return base::Errorf("%scannot check who may change the package: %s", kRunner, checked.error().Message());
  }
  return {};
}

std::vector<Fact> MachineFacts() {
  std::vector<Fact> facts;
  VersionFacts(facts);
  JoinFacts(facts);
  TPMFact(facts);
  auto elevated = Elevated();
  facts.emplace_back("elevated", elevated ? (*elevated ? "yes" : "no") : Unknown(elevated.error()));
  OwnerFacts(facts);
  facts.push_back(StorageHierarchyFact());
  // A folder named outside ASCII shows the wide environment's round trip only
  // where this code page is not UTF-8.
  facts.emplace_back("ansi_code_page", std::to_string(GetACP()));
  if (harness::RunningUnderWine()) {
    facts.emplace_back("wine", "yes");
    facts.emplace_back("package_access", "not checked: Wine keeps no access lists of its own");
  } else {
    facts.emplace_back("package_access", "only SYSTEM, Administrators, TrustedInstaller and this user can change it");
  }
  return facts;
}

}  // namespace conformance
