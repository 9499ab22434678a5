#include "cmd/tessel-engine-sim/identity.h"

#include "base/format.h"

namespace enginesim {

using json::Field;

const json::FieldTable<Identity>& Identity::JSONFields() {
  static const json::FieldTable<Identity> table("enginesim.Identity",
                                                {
                                                    Field<&Identity::machine_private>("machine_private"),
                                                    Field<&Identity::node_private>("node_private"),
                                                    Field<&Identity::stable_node_id>("stable_node_id"),
                                                    Field<&Identity::node_id>("node_id"),
                                                    Field<&Identity::user_id>("user_id"),
                                                    Field<&Identity::login_name>("login_name"),
                                                    Field<&Identity::display_name>("display_name"),
                                                    Field<&Identity::host_name>("host_name"),
                                                    Field<&Identity::dns_name>("dns_name"),
                                                    Field<&Identity::tailscale_ips>("tailscale_ips"),
                                                    Field<&Identity::control_url>("control_url"),
                                                    Field<&Identity::profile_id>("profile_id"),
                                                    Field<&Identity::profile_key>("profile_key"),
                                                });
  return table;
}

base::Result<void> ValidateIdentity(const Identity& id) {
  if (id.machine_private.IsZero()) return base::Error("identity machine_private must be a non-zero key");
  if (id.node_private.IsZero()) return base::Error("identity node_private must be a non-zero key");
  if (id.stable_node_id.IsZero()) return base::Error("identity stable_node_id must not be empty");
  if (id.node_id.IsZero()) return base::Error("identity node_id must not be 0");
  if (id.user_id.IsZero()) return base::Error("identity user_id must not be 0");
  return {};
}

Identity WithDefaults(Identity id) {
  if (id.profile_id.empty()) id.profile_id = base::Format("sim%d", id.node_id.value);
  if (id.profile_key.empty()) id.profile_key = "profile-" + id.profile_id;
  return id;
}

tailcfg::UserProfile UserProfileOf(const Identity& id) {
  tailcfg::UserProfile user;
  user.ID = id.user_id;
  user.LoginName = id.login_name;
  user.DisplayName = id.display_name;
  return user;
}

void ApplyIdentityStatus(const Identity& id, ipnstate::Status& status) {
  status.BackendState = "Running";
  status.HaveNodeKey = true;
  status.AuthURL.clear();
  // A node without addresses reports none at all rather than an empty list.
  std::optional<std::vector<netip::Addr>> ips;
  if (!id.tailscale_ips.empty()) ips = id.tailscale_ips;
  status.TailscaleIPs = ips;
  ipnstate::PeerStatus& self = status.Self ? *status.Self : status.Self.emplace();
  self.ID = id.stable_node_id;
  self.NodeID = id.node_id;
  self.PublicKey = id.node_private.Public();
  self.HostName = id.host_name;
  self.DNSName = id.dns_name;
  self.UserID = id.user_id;
  self.TailscaleIPs = ips;
  self.Online = true;
  auto& users = status.User ? *status.User : status.User.emplace();
  users[id.user_id] = UserProfileOf(id);
}

ipn::Prefs IdentityPrefs(const Identity& id) {
  ipn::Prefs prefs;
  prefs.ControlURL = id.control_url;
  prefs.WantRunning = true;
  return prefs;
}

ipn::LoginProfile IdentityProfile(const Identity& id) {
  ipn::LoginProfile profile;
  profile.ID = id.profile_id;
  profile.Name = id.login_name;
  profile.NetworkProfile.DisplayName = id.display_name;
  profile.Key = id.profile_key;
  profile.UserProfile = UserProfileOf(id);
  profile.NodeID = id.stable_node_id;
  profile.ControlURL = id.control_url;
  return profile;
}

persist::Persist IdentityPersist(const Identity& id) {
  persist::Persist p;
  p.PrivateNodeKey = id.node_private;
  p.UserProfile = UserProfileOf(id);
  p.NodeID = id.stable_node_id;
  return p;
}

}  // namespace enginesim
