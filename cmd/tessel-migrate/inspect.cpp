#include "cmd/tessel-migrate/inspect.h"

#include "base/deadline.h"
#include "client/local/local.h"
#include "internal/migration/messages.h"

namespace migrate {

migration::Snapshot snapshotOf(const ipnstate::Status& status, const ipn::Prefs& prefs,
                               const ipn::LoginProfile& current) {
  migration::Snapshot s;
  s.State = status.BackendState;
  s.Version = status.Version;
  s.ControlURL = prefs.ControlURL;
  s.ProfileKey = current.Key;
  if (status.Self) {
    const ipnstate::PeerStatus& self = *status.Self;
    s.Online = self.Online;
    s.DeviceID = self.ID.value;
    s.NodeID = self.NodeID.value;
    if (!self.PublicKey.IsZero()) s.NodeKey = self.PublicKey.String();
    // The user ID travels bit for bit as the unsigned network ID.
    s.NetworkID = static_cast<uint64_t>(self.UserID.value);
    s.Hostname = self.HostName;
    s.DNSName = self.DNSName;
  }
  // A status without addresses gives an absent list, never an empty one.
  if (status.TailscaleIPs && !status.TailscaleIPs->empty()) {
    s.Addresses.emplace();
    for (const netip::Addr& addr : *status.TailscaleIPs) s.Addresses->push_back(addr.String());
  }
  s.PrefsHash = migration::PrefsHash(prefs);
  s.Unattended = prefs.ForceDaemon;
  return s;
}

base::Result<migration::Snapshot> inspect(std::string_view selector) {
  local::Client client;
  client.Socket = selector == "lumenfield" ? local::kEnginePipe : local::kTailscalePipe;
  client.UseSocketOnly = true;
  auto deadline = base::Deadline::After(kServiceTimeLimit);

  auto status = client.StatusWithoutPeers(deadline);
  if (!status) return migration::Failure(migration::Message::kCannotInspectService);
  auto prefs = client.GetPrefs(deadline);
  if (!prefs) return migration::Failure(migration::Message::kCannotInspectSettings);
  auto profiles = client.ProfileStatus(deadline);
  if (!profiles) return migration::Failure(migration::Message::kCannotInspectProfile);
  return snapshotOf(*status, *prefs, profiles->Current);
}

}  // namespace migrate
