#include <algorithm>

#include "internal/migration/migration.h"

namespace migration {

namespace {

bool SameIdentity(const Snapshot& a, const Snapshot& b) {
  return a.DeviceID == b.DeviceID && a.NodeID == b.NodeID && a.NodeKey == b.NodeKey &&
         a.NetworkID == b.NetworkID && a.Hostname == b.Hostname && a.DNSName == b.DNSName;
}

// The same addresses in any order, duplicates counted; an absent list equals
// only another absent list.
bool SameAddresses(std::optional<std::vector<std::string>> a, std::optional<std::vector<std::string>> b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a.has_value()) return true;
  std::sort(a->begin(), a->end());
  std::sort(b->begin(), b->end());
  return *a == *b;
}

}  // namespace

base::Result<void> Compare(Snapshot expected, Snapshot observed) {
  if (expected.DeviceID.empty()) {
    bool has_addresses = observed.Addresses.has_value() && !observed.Addresses->empty();
    if (!observed.DeviceID.empty() || has_addresses) {
      return base::Error("an unregistered computer unexpectedly acquired an identity");
    }
    return {};
  }
  if (observed.State != "Running" || !observed.Online) {
    return base::Error("the replacement has not connected to its control server");
  }
  if (!SameIdentity(expected, observed)) {
    return base::Error("the replacement device identity does not match");
  }
  if (!SameAddresses(std::move(expected.Addresses), std::move(observed.Addresses))) {
    return base::Error("the replacement addresses do not match");
  }
  if (expected.ControlURL != observed.ControlURL || expected.PrefsHash != observed.PrefsHash) {
    return base::Error("the replacement network settings do not match");
  }
  return {};
}

}  // namespace migration
