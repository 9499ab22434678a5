#include "feature/feature.h"

#include <set>
#include <string>
#include <vector>

namespace feature {

namespace {

// Built on first use, so a registration from another file's static
// initialiser finds the registry ready.
std::set<std::string, std::less<>>& registered() {
  static std::set<std::string, std::less<>> names;
  return names;
}

std::vector<std::function<void(tailcfg::Hostinfo&)>>& hostinfoHooks() {
  static std::vector<std::function<void(tailcfg::Hostinfo&)>> hooks;
  return hooks;
}

}  // namespace

void Register(std::string_view name) {
  if (!registered().emplace(name).second) {
    base::Fatal("duplicate feature registration for " + std::string(name));
  }
}

bool Registered(std::string_view name) { return registered().contains(name); }

// Unlike the registries above these are plain globals, since the header
// names them; fill them from main's start-up code, not from a static
// initialiser.
Hook<std::function<bool()>> HookCanSealState;
Hook<std::function<bool()>> HookCanUseHardwareAttestation;

void AddHostinfoHook(std::function<void(tailcfg::Hostinfo&)> fn) { hostinfoHooks().push_back(std::move(fn)); }

void RunHostinfoHooks(tailcfg::Hostinfo& hi) {
  for (const auto& hook : hostinfoHooks()) hook(hi);
}

}  // namespace feature
