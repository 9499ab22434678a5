#include "feature/tpm/tpm2/transport.h"

#include <cstdlib>

#include "feature/tpm/tpm2/transport_internal.h"

namespace tpm2 {

const base::ErrorIdentity kErrNoDevice{"no TPM device"};

base::Result<std::unique_ptr<Transport>> OpenTransport() {
#if TESSEL_TEST_HOOKS
  // Read at every call, so that a test can take the no-simulator path. An
  // empty value counts as unset: Windows cannot tell the two apart.
  if (const char* address = std::getenv("TESSEL_TEST_TPM"); address != nullptr && *address != '\0') {
    return detail::openSimulatorTransport(address);
  }
#endif
  return detail::openDeviceTransport();
}

}  // namespace tpm2
