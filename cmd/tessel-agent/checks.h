#pragma once

// The checks that stand between the caller's input or the engine's replies
// and the enrolment: text patterns, the control-server allow rule and the
// registration address check.

#include <string>
#include <string_view>

#include "base/result.h"

namespace agent {

// The product's control server: the only https control server accepted.
inline constexpr std::string_view kDefaultControlURL = "https://control.lumenfield.net";

// 1 to 63 ASCII letters, digits and "-", the first not "-".
bool validDeviceName(std::string_view text);
// Exactly 24 of A-Z, a-z, 0-9, "_" and "-".
bool validRegistrationToken(std::string_view text);
// "mkey:" and 64 lower-case hexadecimal digits.
bool validMachineKey(std::string_view text);

// True for kDefaultControlURL exactly, or for an "http" URL made only of a
// loopback IP address literal (no zone) and a non-empty port: no user
// information, path, query or fragment.
bool allowedControlURL(std::string_view text);

extern const base::ErrorIdentity kRegistrationOriginMismatch;    // "registration origin mismatch"
extern const base::ErrorIdentity kInvalidRegistrationChallenge;  // "invalid registration challenge"

// The registration token of `registration_url`, which must have the scheme and
// host part (port included, compared exactly) of `control_url`, no user
// information, query or fragment, and the path "/register/<token>". A text
// that does not parse gives the parser's error.
base::Result<std::string> registrationChallenge(std::string_view registration_url, std::string_view control_url);

}  // namespace agent
