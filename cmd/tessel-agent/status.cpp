#include "cmd/tessel-agent/status.h"

#include <cstdint>
#include <string>

namespace agent {
namespace {

base::Result<result> setWantRunning(base::Deadline deadline, local::Client& client, bool want_running) {
  ipn::MaskedPrefs edit;
  edit.Prefs.WantRunning = want_running;
  edit.WantRunningSet = true;
  TRY(client.EditPrefs(deadline, edit));
  return status(deadline, client);
}

}  // namespace

result statusResult(const ipnstate::Status& st) {
  result r;
  r.OK = true;
  r.State = st.BackendState;
  r.Version = st.Version;
  if (st.Health) r.Health = *st.Health;
  if (st.TailscaleIPs) {
    for (const netip::Addr& addr : *st.TailscaleIPs) r.Addresses.push_back(addr.String());
  }
  if (st.Self) {
    const ipnstate::PeerStatus& self = *st.Self;
    r.Online = self.Online;
    r.NetworkID = std::to_string(static_cast<uint64_t>(self.UserID.value));
    if (st.User) {
      if (auto it = st.User->find(self.UserID); it != st.User->end()) r.NetworkName = it->second.DisplayName;
    }
    if (!self.PublicKey.IsZero()) r.NodeKey = self.PublicKey.String();
  }
  return r;
}

base::Result<result> status(base::Deadline deadline, local::Client& client) {
  ipnstate::Status st = TRY(client.StatusWithoutPeers(deadline));
  return statusResult(st);
}

base::Result<result> reconnect(base::Deadline deadline, local::Client& client) {
  return setWantRunning(deadline, client, true);
}

base::Result<result> disconnect(base::Deadline deadline, local::Client& client) {
  return setWantRunning(deadline, client, false);
}

}  // namespace agent
