#include "internal/migration/messages.h"

#include <cstddef>
#include <string>

#include "base/enum_table.h"

namespace migration {
namespace {

constexpr std::string_view kReinspect =
    "Inspect the service again, copy its state file again if this step works on a copy, and repeat the step with "
    "the new snapshot.";
constexpr std::string_view kRollBack = "The move is not accepted: roll back to the Tailscale service.";

constexpr MessageText kTexts[] = {
    {Message::kExpectedCommand, "expected an installer command",
     "The program was not given exactly one argument. Standard input was not read.",
     "Run it with exactly one command as its only argument."},
    {Message::kUnknownCommand, "unknown installer command",
     "The argument names no command (commands are matched case-sensitively against the whole argument).",
     "Pass one of the commands exactly as listed."},
    {Message::kInvalidSnapshot, "invalid migration snapshot",
     "Standard input did not hold a snapshot: empty, malformed, a member of the wrong type or range, not complete "
     "within 65536 bytes or 12 seconds of the start, or (for the three state-file commands) a member that a "
     "snapshot does not have. Nothing was read or changed.",
     "Pass the document that an inspection printed, unchanged."},
    {Message::kCannotInspectService, "cannot inspect the existing network service",
     "The service's status could not be fetched: it is not running, its pipe is missing, access was refused, its "
     "reply was unusable, or 12 seconds passed.",
     "Check that the service runs and that the installer runs elevated, then repeat the step."},
    {Message::kCannotInspectSettings, "cannot inspect the current network settings",
     "The service answered its status but its preferences could not be fetched.",
     "Check that the service runs, then repeat the step."},
    {Message::kCannotInspectProfile, "cannot inspect the current network profile",
     "The service answered its status and preferences but its login profiles could not be fetched.",
     "Check that the service runs, then repeat the step."},
    {Message::kCannotRestoreUnattended, "cannot restore the original unattended preference",
     "The Tailscale service did not accept the preference edit (not running, access refused, an unusable reply, "
     "or 12 seconds passed).",
     "Check that the Tailscale service runs and that the installer runs elevated, then repeat restore-source-mode."},
    {Message::kUnregisteredAcquiredIdentity, "an unregistered computer unexpectedly acquired an identity",
     "The snapshot had no device ID, but the inspected service has one or has addresses.", kRollBack},
    {Message::kNotConnected, "the replacement has not connected to its control server",
     "The inspected service is not in the state Running with its own node online (yet).",
     "Wait and repeat the verification; roll back if it does not connect."},
    {Message::kIdentityMismatch, "the replacement device identity does not match",
     "The inspected service's device ID, node ID, node key, network ID, host name or DNS name differs from the "
     "snapshot.",
     kRollBack},
    {Message::kAddressesMismatch, "the replacement addresses do not match",
     "The inspected service's addresses differ from the snapshot's (order does not matter; a missing list and an "
     "empty one differ).",
     kRollBack},
    {Message::kSettingsMismatch, "the replacement network settings do not match",
     "The inspected service's control URL or preference hash differs from the snapshot.", kRollBack},
    {Message::kStateUnreadable, "copied device state is unreadable",
     "The state file could not be read: it is missing at its path under ProgramData, or access was refused.",
     "Check that the state file is where the command looks for it, then repeat the step."},
    {Message::kStateInvalid, "copied device state is invalid",
     "The state file is not a JSON object with at least one member.",
     "Copy the service's state file again, unchanged, and repeat the step."},
    {Message::kStateNotOpened, "copied state could not be opened with this computer's encryption hardware",
     "The state could not be opened: a sealed file that this computer's TPM cannot open (sealed on another "
     "computer, or the TPM is missing or was cleared), a file that could not be opened as a state store, or, for "
     "validate-source-state, a sealed file with further members that opening would rewrite.",
     "The state cannot move on this computer as it is: do not go on with the move."},
    {Message::kNoMachineIdentity, "copied state has no machine identity", "The state holds no machine key entry.",
     "The state file does not come from a service that has run: copy the right file, or do not move."},
    {Message::kMachineIdentityInvalid, "copied machine identity is invalid",
     "The machine key entry does not hold a valid, non-zero machine private key.",
     "The state file is damaged: copy it again, or do not move."},
    {Message::kProfileUnidentified, "the active profile cannot be identified",
     "The snapshot has a device ID but no profile key.", kReinspect},
    {Message::kProfileAbsent, "the active profile is absent from the copied state",
     "The state holds no entry under the snapshot's profile key: the file and the snapshot come from different "
     "services or moments.",
     kReinspect},
    {Message::kProfileUndecodable, "the active profile cannot be decoded",
     "The saved profile entry is not a valid preference record.", kReinspect},
    {Message::kProfileDiffers, "the saved profile differs from the inspected configuration",
     "The saved profile's control URL or preference hash differs from the snapshot: the settings changed after "
     "the inspection or the file is older.",
     kReinspect},
    {Message::kNodeIdentityMismatch, "saved node identity does not match the active device",
     "The saved node identity (node ID, user ID or node key) is missing or differs from the snapshot.", kReinspect},
    {Message::kProfileNotObject, "profile is not an object",
     "Writing: the saved profile entry is not a JSON object, so it cannot be set to start unattended. Nothing was "
     "written.",
     kReinspect},
    {Message::kCannotEncodeProfile, "cannot encode copied profile",
     "Writing: the saved profile could not be written out again. Nothing was written.", kReinspect},
    {Message::kCannotSaveProfile, "cannot save copied profile",
     "Writing: the state file could not be replaced with the unattended profile (disk full, access refused, TPM "
     "failure). The file keeps its earlier content, unless a replacement half-failed on Windows: then the file is "
     "missing and the new content waits beside it under a temporary name.",
     "Check the state directory's space and access; after a half-failed replacement, rename the temporary file "
     "back first (see Writes and temporary files). Then repeat the step."},
    {Message::kCannotSetStartupProfile, "cannot set copied startup profile",
     "Writing: the profile was saved as unattended, but the entry naming it as the profile to start could not be "
     "written.",
     "Check the state directory's space and access (after a half-failed replacement, rename the temporary file "
     "back first), then repeat the step; it is safe to repeat."},
};

static_assert(base::IndexedByEnumeration(kTexts, Message::kCannotSetStartupProfile),
              "an entry per enumerator, each at its position");

}  // namespace

const MessageText& TextOf(Message m) { return kTexts[static_cast<size_t>(m)]; }

std::span<const MessageText> MessageTexts() { return kTexts; }

base::Error Failure(Message m) { return base::Error(std::string(TextOf(m).text)); }

base::Error Failure(Message m, base::Error cause) {
  return base::Error::Wrap(std::string(TextOf(m).text), std::move(cause));
}

}  // namespace migration
