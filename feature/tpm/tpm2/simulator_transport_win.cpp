#if TESSEL_TEST_HOOKS

#include <windows.h>

#include "feature/tpm/tpm2/simulator_transport_internal.h"

namespace tpm2::detail {

uint64_t currentProcessID() { return GetCurrentProcessId(); }

}  // namespace tpm2::detail

#endif  // TESSEL_TEST_HOOKS
