#include "cmd/tessel-agent/texts.h"

#include <cstddef>

#include "base/enum_table.h"

namespace agent {
namespace {

constexpr failureText kTexts[] = {
    {failure::kExpectedCommand, "invalid_command", "Expected status, begin, disconnect or reconnect.",
     "The program was not given exactly one argument. No engine request was made.",
     "Run it with exactly one command as its only argument."},
    {failure::kUnknownCommand, "invalid_command", "Unknown command.",
     "The argument names no command (commands are matched case-sensitively against the whole argument). No engine "
     "request was made.",
     "Pass one of the commands exactly as listed."},
    {failure::kInvalidRequest, "invalid_request", "The computer name or control server is invalid.",
     "The begin request on standard input was not one JSON object with only the known members of the right types "
     "within its first 8192 bytes and the run's 50-second limit, or its device name or control URL is not allowed. No "
     "engine request was made.",
     "Correct the request and run begin again; a device name the user typed can be shown with this message."},
    {failure::kEngineUnavailable, "engine_unavailable",
     "The Lumenfield Tessel service could not complete this action. Check that it is installed and that you have "
     "administrator access.",
     "An engine request failed: the service is not installed or not running, access to its pipe was refused, its "
     "reply was unexpected, or the run's 50-second limit passed (for begin also: no valid registration address in "
     "time). Changes sent before the failure stay in effect.",
     "Show the message. Check that the service runs and that the caller runs elevated, then try again; after "
     "reconnect or disconnect, run status to see the state the engine is in."},
    {failure::kAlreadyEnrolled, "already_enrolled",
     "This computer is already enrolled. Disconnect preserves its network; changing network requires an "
     "administrator to remove the existing enrolment.",
     "begin found the engine enrolled (it has addresses or an owning user). Nothing was changed.",
     "Do not enrol again: use status, disconnect and reconnect. Moving to another network needs an administrator "
     "to remove the enrolment first."},
    {failure::kIdentityUnreachable, "identity_unavailable",
     "The network service could not supply this computer's public identity.",
     "The registration is pending, but the engine's registration endpoint could not be reached. The engine stays "
     "started with the enrolment settings.",
     "Run begin again: it resumes the pending registration without starting anew."},
    {failure::kIdentityUnusable, "identity_unavailable",
     "Update the Lumenfield Tessel network service before registering this computer.",
     "The registration is pending, but the engine's registration endpoint gave no usable machine key (another "
     "status than 200, an unreadable or too long reply, or a malformed key): the engine is too old.",
     "Update the engine service, then run begin again."},
};

static_assert(base::IndexedByEnumeration(kTexts, failure::kIdentityUnusable),
              "an entry per enumerator, each at its position");

}  // namespace

const failureText& textOf(failure f) { return kTexts[static_cast<size_t>(f)]; }

std::span<const failureText> failureTexts() { return kTexts; }

}  // namespace agent
