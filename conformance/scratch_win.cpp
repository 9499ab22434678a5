#include <windows.h>
// After windows.h.
#include <aclapi.h>

#include <memory>

#include "base/utf16.h"
#include "conformance/scratch.h"
#include "envknob/getenv.h"

namespace conformance {

base::Result<void> MakeDirectoryLikeProgramData(const std::string& path) {
  const std::string program_data = envknob::LookupEnv("ProgramData");
  if (program_data.empty()) return base::Error("ProgramData is not set");
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD rc = GetNamedSecurityInfoW(base::ToUTF16(program_data).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                   nullptr, nullptr, &dacl, nullptr, &sd);
  if (rc != ERROR_SUCCESS) return base::Error::FromWindowsError(rc, "read the access list of " + program_data);
  std::unique_ptr<void, decltype(&LocalFree)> sd_owner(sd, &LocalFree);
  // The list is copied whole and protected: nothing of the scratch root's own
  // parent is merged in, as nothing is into ProgramData's.
  SECURITY_DESCRIPTOR created = {};
  if (!InitializeSecurityDescriptor(&created, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&created, TRUE, dacl, FALSE) ||
      !SetSecurityDescriptorControl(&created, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return base::Error::FromWindowsError(GetLastError(), "build the access list for " + path);
  }
  SECURITY_ATTRIBUTES sa = {sizeof(sa), &created, FALSE};
  if (!CreateDirectoryW(base::ToUTF16(path).c_str(), &sa)) {
    return base::Error::FromWindowsError(GetLastError(), "create " + path);
  }
  return {};
}

}  // namespace conformance
