#pragma once

// Internal to the tpm2 package, POSIX only: the TPM device files.

#include <memory>
#include <span>
#include <string_view>

#include "base/result.h"
#include "feature/tpm/tpm2/transport.h"

namespace tpm2::detail {

// The device files tried in order: the kernel's resource manager first, which
// lets many processes in at once, then the raw device, which lets in one.
inline constexpr std::string_view kDevicePaths[] = {"/dev/tpmrm0", "/dev/tpm0"};

// Opens the first of `paths` that opens. When none exists the error carries
// kErrNoDevice; any other failure to open is reported as it is.
base::Result<std::unique_ptr<Transport>> openDeviceFile(std::span<const std::string_view> paths);

// A Transport over an open descriptor, which it owns: each command is written
// in one write and its response read whole.
std::unique_ptr<Transport> newFileTransport(int fd);

}  // namespace tpm2::detail
