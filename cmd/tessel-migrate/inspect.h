#pragma once

// Inspection of a running engine service: its status, preferences and current
// profile, summarised as a migration snapshot.

#include <chrono>
#include <string_view>

#include "base/result.h"
#include "internal/migration/migration.h"
#include "ipn/ipnstate/ipnstate.h"
#include "ipn/prefs.h"
#include "ipn/profile.h"

namespace migrate {

// One deadline for every request of an inspection together, and for the edit
// of a restore.
inline constexpr std::chrono::seconds kServiceTimeLimit{12};

// The snapshot of a service that reported `status` (without other nodes),
// `prefs` and `current` as its current login profile.
migration::Snapshot snapshotOf(const ipnstate::Status& status, const ipn::Prefs& prefs,
                               const ipn::LoginProfile& current);

// Inspects the product engine when `selector` is exactly "lumenfield", else
// the Tailscale service. Fails with one fixed message per request that failed;
// the cause is not kept.
base::Result<migration::Snapshot> inspect(std::string_view selector);

}  // namespace migrate
