#include <algorithm>

#include "internal/migration/messages.h"
#include "internal/migration/migration.h"

namespace migration {

namespace {

bool sameIdentity(const Snapshot& a, const Snapshot& b) {
  return a.DeviceID == b.DeviceID && a.NodeID == b.NodeID && a.NodeKey == b.NodeKey && a.NetworkID == b.NetworkID &&
         a.Hostname == b.Hostname && a.DNSName == b.DNSName;
}

// The same addresses in any order, duplicates counted; an absent list equals
// only another absent list.
bool sameAddresses(std::optional<std::vector<std::string>> a, std::optional<std::vector<std::string>> b) {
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
      return Failure(Message::kUnregisteredAcquiredIdentity);
    }
    return {};
  }
  if (observed.State != "Running" || !observed.Online) {
    return Failure(Message::kNotConnected);
  }
  if (!sameIdentity(expected, observed)) {
    return Failure(Message::kIdentityMismatch);
  }
  if (!sameAddresses(std::move(expected.Addresses), std::move(observed.Addresses))) {
    return Failure(Message::kAddressesMismatch);
  }
  if (expected.ControlURL != observed.ControlURL || expected.PrefsHash != observed.PrefsHash) {
    return Failure(Message::kSettingsMismatch);
  }
  return {};
}

}  // namespace migration
