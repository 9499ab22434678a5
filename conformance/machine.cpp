#include "conformance/machine.h"

#include "feature/tpm/tpm2/tpm2.h"
#include "feature/tpm/tpm2/transport.h"

namespace conformance {

namespace {

constexpr uint32_t kPTPermanent = 0x200;     // TPM_PT_PERMANENT
constexpr uint32_t kOwnerAuthSet = 1u << 0;  // TPMA_PERMANENT.ownerAuthSet

base::Result<std::string> StorageHierarchy() {
  auto tpm = TRY(tpm2::OpenTransport());
  auto properties = TRY(tpm2::GetTPMProperties(*tpm, kPTPermanent, 1));
  (void)tpm->Close();
  if (properties.empty() || properties[0].property != kPTPermanent) {
    return base::Error("the TPM did not report TPM_PT_PERMANENT");
  }
  return std::string((properties[0].value & kOwnerAuthSet) != 0 ? "set" : "empty");
}

}  // namespace

std::string Unknown(const base::Error& error) { return "unknown: " + error.Message(); }

Fact StorageHierarchyFact() {
  auto value = StorageHierarchy();
  return {"storage_hierarchy_authorization", value ? *value : Unknown(value.error())};
}

}  // namespace conformance
