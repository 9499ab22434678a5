#include "cmd/tessel-agent/checks.h"

#include <algorithm>

#include "netip/netip.h"
#include "url/url.h"

namespace agent {
namespace {

bool isASCIILetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool isLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

const base::ErrorIdentity kRegistrationOriginMismatch{"registration origin mismatch"};
const base::ErrorIdentity kInvalidRegistrationChallenge{"invalid registration challenge"};

bool validDeviceName(std::string_view text) {
  if (text.empty() || text.size() > 63 || !isASCIILetterOrDigit(text[0])) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return isASCIILetterOrDigit(c) || c == '-'; });
}

bool validRegistrationToken(std::string_view text) {
  return text.size() == 24 &&
         std::all_of(text.begin(), text.end(), [](char c) { return isASCIILetterOrDigit(c) || c == '_' || c == '-'; });
}

bool validMachineKey(std::string_view text) {
  constexpr std::string_view kPrefix = "mkey:";
  if (!text.starts_with(kPrefix)) return false;
  std::string_view hex = text.substr(kPrefix.size());
  return hex.size() == 64 && std::all_of(hex.begin(), hex.end(), isLowerHexDigit);
}

bool allowedControlURL(std::string_view text) {
  if (text == kDefaultControlURL) return true;
  auto u = url::Parse(text);
  if (!u || u->Scheme != "http" || u->User || !u->RawQuery.empty() || !u->Fragment.empty() || !u->Path.empty()) {
    return false;
  }
  auto addr = netip::Addr::Parse(u->Hostname());
  return addr && addr->Zone().empty() && addr->IsLoopback() && !u->Port().empty();
}

base::Result<std::string> registrationChallenge(std::string_view registration_url, std::string_view control_url) {
  url::URL reg = TRY(url::Parse(registration_url));
  url::URL control = TRY(url::Parse(control_url));
  if (reg.Scheme != control.Scheme || reg.Host != control.Host || reg.User || !reg.RawQuery.empty() ||
      !reg.Fragment.empty()) {
    return base::Error("registration origin mismatch", kRegistrationOriginMismatch);
  }
  constexpr std::string_view kRegisterPrefix = "/register/";
  std::string_view path = reg.Path;
  if (!path.starts_with(kRegisterPrefix) || !validRegistrationToken(path.substr(kRegisterPrefix.size()))) {
    return base::Error("invalid registration challenge", kInvalidRegistrationChallenge);
  }
  return std::string(path.substr(kRegisterPrefix.size()));
}

}  // namespace agent
