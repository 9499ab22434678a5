#pragma once

// The feature registry: names of the optional features built into the
// program, and hooks through which a feature offers functions to the rest of
// the library. Filled at start-up, before any concurrent use; read without
// locks afterwards.

#include <functional>
#include <string_view>
#include <utility>

#include "base/log.h"

namespace tailcfg {
struct Hostinfo;
}

namespace feature {

// Records that the feature `name` is present. A second registration of a name
// stops the process: "duplicate feature registration for <name>".
void Register(std::string_view name);

// True when `name` was registered.
bool Registered(std::string_view name);

// A slot for one function.
template <typename Fn>
class Hook {
 public:
  // Fills the slot. An empty function stops the process with "Set with zero
  // value"; a second Set stops it with "Set on already-set feature hook".
  void Set(Fn fn) {
    if (!fn) base::Fatal("Set with zero value");
    if (fn_) base::Fatal("Set on already-set feature hook");
    fn_ = std::move(fn);
  }
  // The function and whether the slot is filled.
  std::pair<Fn, bool> GetOk() const { return {fn_, static_cast<bool>(fn_)}; }

 private:
  Fn fn_;
};

// Whether the computer can seal state to its hardware.
extern Hook<std::function<bool()>> HookCanSealState;
// Whether the computer can hold a hardware attestation key.
extern Hook<std::function<bool()>> HookCanUseHardwareAttestation;

// Functions that fill a new host-information record, run in order of addition.
void AddHostinfoHook(std::function<void(tailcfg::Hostinfo&)> fn);
void RunHostinfoHooks(tailcfg::Hostinfo& hi);

}  // namespace feature
