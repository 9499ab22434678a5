#include "envknob/envknob.h"

#include <functional>
#include <mutex>
#include <optional>

#include "base/format.h"
#include "base/log.h"
#include "envknob/getenv.h"
#include "version/version.h"

namespace envknob {
namespace {

template <typename T>
using knobTable = std::map<std::string, T, std::less<>>;

struct knobTables {
  std::mutex mu;
  knobTable<std::string> strings;
  knobTable<bool> bools;
  knobTable<opt::Bool> optBools;
  knobTable<std::string> set;
};

// Never destroyed, so that accessors stay valid during static destruction.
knobTables& tables() {
  static knobTables* t = new knobTables;
  return *t;
}

// Reads `name` now and notes the reading in the set record; mu must be held.
std::string readAndNoteLocked(knobTables& t, std::string_view name) {
  std::string value = LookupEnv(name);
  if (value.empty()) {
    if (auto it = t.set.find(name); it != t.set.end()) t.set.erase(it);
  } else {
    t.set.insert_or_assign(std::string(name), value);
  }
  return value;
}

std::optional<bool> parseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

bool parseBoolOrDie(std::string_view name, const std::string& value) {
  std::optional<bool> b = parseBool(value);
  if (!b) {
    base::Fatal(base::Format("invalid boolean environment variable %s value %q", name, value));
  }
  return *b;
}

template <typename T, typename Convert>
Knob<T> registerKnob(knobTable<T> knobTables::*table, std::string_view name, Convert convert) {
  knobTables& t = tables();
  std::lock_guard lock(t.mu);
  knobTable<T>& knobs = t.*table;
  if (auto it = knobs.find(name); it != knobs.end()) return Knob<T>(&it->second);
  std::string value = readAndNoteLocked(t, name);
  auto it = knobs.emplace(std::string(name), convert(name, value)).first;
  return Knob<T>(&it->second);
}

}  // namespace

Knob<std::string> RegisterString(std::string_view name) {
  return registerKnob(&knobTables::strings, name, [](std::string_view, const std::string& value) { return value; });
}

Knob<bool> RegisterBool(std::string_view name) {
  return registerKnob(&knobTables::bools, name, [](std::string_view name, const std::string& value) {
    return !value.empty() && parseBoolOrDie(name, value);
  });
}

Knob<opt::Bool> RegisterOptBool(std::string_view name) {
  return registerKnob(&knobTables::optBools, name, [](std::string_view name, const std::string& value) {
    if (value.empty()) return opt::Bool();
    return opt::Bool::Of(parseBoolOrDie(name, value));
  });
}

std::string String(std::string_view name) {
  knobTables& t = tables();
  std::lock_guard lock(t.mu);
  return readAndNoteLocked(t, name);
}

void RegisterCommonKnobs() {
  RegisterOptBool("TS_DEBUG_CRASH_ON_UNEXPECTED");
  RegisterBool("TS_ALLOW_ADMIN_CONSOLE_REMOTE_UPDATE");
  RegisterString("TS_DEBUG_TRUSTED_CIDRS");
  RegisterBool("TS_DEBUG_FORCE_ALL_IPV6_ENDPOINTS");
  RegisterBool("TS_DEBUG_DISABLE_LIKELY_HOME_ROUTER_IP_SELF");
  RegisterBool("TS_DEBUG_ROUTECHECK");
  RegisterOptBool("TS_DEBUG_FORCE_CLIENT_SIDE_REACHABILITY_ROUTECHECK");
  RegisterString("TS_DEBUG_FAKE_HEALTH_ERROR");
}

std::map<std::string, std::string> SetRecord() {
  knobTables& t = tables();
  std::lock_guard lock(t.mu);
  return {t.set.begin(), t.set.end()};
}

std::string IPCVersion() {
  std::string fake = String("TS_DEBUG_FAKE_IPC_VERSION");
  return fake.empty() ? version::Long() : fake;
}

}  // namespace envknob
