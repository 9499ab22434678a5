#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/encoding.h"
#include "base/error.h"
#include "base/result.h"

namespace tpm2 {

// One open connection to a TPM 2.0: whole command bytes in, whole response
// bytes out. Not safe for concurrent use; callers serialise their commands.
class Transport {
 public:
  virtual ~Transport() = default;
  // Sends one complete command and gives the TPM's complete response, header
  // included. Response codes are not interpreted here.
  virtual base::Result<base::Bytes> Send(std::span<const uint8_t> command) = 0;
  // Ends the connection; Send fails afterwards. Closing twice is harmless.
  virtual base::Result<void> Close() = 0;
};

// Opens the computer's TPM: TPM Base Services (tbs.dll, loaded at run time) on
// Windows; /dev/tpmrm0, then /dev/tpm0 on POSIX. Test builds with
// TESSEL_TEST_TPM=host:port set talk to a TPM simulator over TCP instead:
// every connection of the process shares one socket, and objects and sessions
// the process leaves loaded are flushed when it ends.
base::Result<std::unique_ptr<Transport>> OpenTransport();

// Carried by the failure of OpenTransport when the computer has no TPM to use
// (no device file; TBS_E_TPM_NOT_FOUND, TBS_E_SERVICE_DISABLED or
// TBS_E_DEACTIVATED).
extern const base::ErrorIdentity kErrNoDevice;

}  // namespace tpm2
