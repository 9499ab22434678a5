#pragma once

// Everything the conformance run makes on a machine (accounts, services, the
// scratch root) carries one fixed prefix, so that a sweep finds leftovers of
// an interrupted run and nothing else.

#include <string>
#include <string_view>

#include "base/error.h"

namespace conformance {

// Short enough that a name made from it fits a local account (20 characters).
inline constexpr std::string_view kNamePrefix = "TesselConf";

// kNamePrefix followed by 8 random hexadecimal digits.
std::string NewName();

// The system cannot show what a check needs: the check is reported as
// "not shown here: <message>", never as passed.
extern const base::ErrorIdentity kNotShown;

// An error with identity kNotShown whose message is the reason.
base::Error NotShown(std::string reason);

}  // namespace conformance
