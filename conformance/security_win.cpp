#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/syserror.h"
#include "base/utf16.h"
#include "conformance/names.h"
#include "conformance/security.h"
#include "conformance/token_win.h"
#include "util/winutil/owner.h"

namespace conformance {

namespace {

base::Result<std::vector<BYTE>> TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS what) {
  DWORD size = 0;
  GetTokenInformation(token, what, nullptr, 0, &size);
  std::vector<BYTE> buf(std::max<DWORD>(size, 1));
  if (!GetTokenInformation(token, what, buf.data(), size, &size)) {
    return base::Error::FromWindowsError(GetLastError(), "GetTokenInformation");
  }
  return buf;
}

}  // namespace

base::Result<std::string> SIDText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text))
    return base::Error::FromWindowsError(GetLastError(), "ConvertSidToStringSidW");
  std::string out = base::FromUTF16(text);
  LocalFree(text);
  return out;
}

base::Result<std::string> TokenUserSID(HANDLE token) {
  auto user = TRY(TokenInformation(token, TokenUser));
  return SIDText(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
}

base::Result<bool> HoldsAdministrators(HANDLE token) {
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof admins;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size)) {
    return base::Error::FromWindowsError(GetLastError(), "CreateWellKnownSid");
  }
  BOOL member = TRUE;
  if (!CheckTokenMembership(token, admins, &member)) {
    return base::Error::FromWindowsError(GetLastError(), "CheckTokenMembership");
  }
  return member != FALSE;
}

base::Result<ObjectSecurity> ReadSecurity(const std::string& path) {
  // READ_CONTROL alone reads the owner and the list; the backup semantics
  // open a directory, and the reparse flag keeps a link itself.
  UniqueHandle h(CreateFileW(base::ToUTF16(path).c_str(), READ_CONTROL,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE || h.get() == nullptr) {
    return base::Error::FromWindowsError(GetLastError(), "open " + path);
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD rc = GetSecurityInfo(h.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                             nullptr, nullptr, nullptr, &sd);
  if (rc != ERROR_SUCCESS) return base::Error::FromWindowsError(rc, "GetSecurityInfo " + path);
  std::unique_ptr<void, decltype(&LocalFree)> sd_owner(sd, &LocalFree);
  ObjectSecurity out;
  out.Path = path;
  if (owner != nullptr) out.Owner = TRY(SIDText(owner));
  wchar_t* sddl = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl,
                                                            nullptr)) {
    return base::Error::FromWindowsError(GetLastError(), "ConvertSecurityDescriptorToStringSecurityDescriptorW");
  }
  out.DACL = base::FromUTF16(sddl);
  LocalFree(sddl);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorControl(sd, &control, &revision)) out.Protected = (control & SE_DACL_PROTECTED) != 0;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) {
    return base::Error::FromWindowsError(GetLastError(), "GetSecurityDescriptorDacl");
  }
  for (DWORD i = 0; present && dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return base::Error::FromWindowsError(GetLastError(), "GetAce");
    auto* header = static_cast<ACE_HEADER*>(ace);
    // Both kinds share the layout up to the identifier.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) {
      return base::Error("an entry of kind " + std::to_string(header->AceType) + " in the list of " + path);
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    AccessEntry entry;
    entry.Allow = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
    entry.Inherited = (header->AceFlags & INHERITED_ACE) != 0;
    entry.Flags = header->AceFlags & VALID_INHERIT_FLAGS;
    entry.Mask = allowed->Mask;
    entry.SID = TRY(SIDText(&allowed->SidStart));
    out.Entries.push_back(std::move(entry));
  }
  return out;
}

base::Result<TokenFacts> CurrentTokenFacts() {
  HANDLE raw = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &raw)) {
    if (GetLastError() != ERROR_NO_TOKEN) return base::Error::FromWindowsError(GetLastError(), "OpenThreadToken");
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
      return base::Error::FromWindowsError(GetLastError(), "OpenProcessToken");
    }
  }
  UniqueHandle token(raw);
  TokenFacts facts;
  facts.User = TRY(TokenUserSID(token.get()));
  auto owner = TRY(TokenInformation(token.get(), TokenOwner));
  facts.Owner = TRY(SIDText(reinterpret_cast<TOKEN_OWNER*>(owner.data())->Owner));
  auto elevation = TRY(TokenInformation(token.get(), TokenElevation));
  facts.Elevated = reinterpret_cast<TOKEN_ELEVATION*>(elevation.data())->TokenIsElevated != 0;
  facts.AdministratorsMember = TRY(HoldsAdministrators(nullptr));
  facts.RunsPrivileged = TRY(winutil::RunsPrivileged());
  return facts;
}

}  // namespace conformance
