#include "envknob/envknob.h"
#include "feature/feature.h"
#include "feature/tpm/attestation.h"
#include "feature/tpm/store.h"
#include "feature/tpm/tpm.h"
#include "ipn/store/store.h"
#include "tailcfg/tpm_info.h"
#include "types/key/hardware_attestation.h"

namespace tpm {

void RegisterFeature() {
  envknob::RegisterBool("TS_DEBUG_TPM");
  // info and tpmSupported keep their answers in function-local caches that
  // exist from the start; nothing is probed until someone asks.
  feature::Register("tpm");
  feature::HookCanSealState.Set(tpmSupported);
  feature::HookCanUseHardwareAttestation.Set(tpmSupported);
  feature::AddHostinfoHook([](tailcfg::Hostinfo& hi) { hi.TPM = info(); });
  store::Register("tpmseal:", newStore);
  key::RegisterHardwareAttestationKeyFns(newEmptyAttestationKey, newAttestationKey);
}

}  // namespace tpm
