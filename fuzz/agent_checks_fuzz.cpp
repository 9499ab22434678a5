// Feeds arbitrary text to the enrolment checks: the input, split at its first
// NUL byte (or in the middle), is a control URL and a registration address.
// Checks that each accepted text has the properties its check promises.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cmd/tessel-agent/checks.h"
#include "netip/netip.h"
#include "url/url.h"

namespace {

void require(bool ok) {
  if (!ok) __builtin_trap();
}

void checkParse(std::string_view text) {
  auto u = url::Parse(text);
  if (!u) return;
  // Hostname and Port are pieces of the host part.
  require(u->Host.find(u->Hostname()) != std::string::npos);
  require(u->Port().find_first_not_of("0123456789") == std::string::npos);
}

void checkControlURL(std::string_view text) {
  if (!agent::allowedControlURL(text) || text == agent::kDefaultControlURL) return;
  auto u = url::Parse(text);
  require(u.has_value());
  require(u->Scheme == "http" && !u->User && u->Path.empty() && u->RawQuery.empty() && u->Fragment.empty());
  require(!u->Port().empty());
  auto addr = netip::Addr::Parse(u->Hostname());
  require(addr.has_value() && addr->IsLoopback());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\0');
  std::string_view first = input.substr(0, split == std::string_view::npos ? size / 2 : split);
  std::string_view second = input.substr(split == std::string_view::npos ? size / 2 : split + 1);

  checkParse(first);
  checkParse(second);
  checkControlURL(first);
  checkControlURL(second);
  auto token = agent::registrationChallenge(second, first);
  if (token) {
    require(agent::validRegistrationToken(*token));
    auto reg = url::Parse(second);
    auto control = url::Parse(first);
    require(reg && control && reg->Scheme == control->Scheme && reg->Host == control->Host);
  }
  return 0;
}
