#pragma once

// A registered computer's identity as a scenario describes it, and what a
// service holding that identity reports and keeps: the status, preferences
// and login profile it answers with, and the node identity it persists.

#include <string>
#include <vector>

#include "base/result.h"
#include "ipn/ipnstate/ipnstate.h"
#include "ipn/prefs.h"
#include "ipn/profile.h"
#include "json/codec.h"
#include "netip/netip.h"
#include "tailcfg/tailcfg.h"
#include "types/key/machine.h"
#include "types/key/node.h"
#include "types/persist/persist.h"

namespace enginesim {

struct Identity {
  key::MachinePrivate machine_private;
  key::NodePrivate node_private;
  tailcfg::StableNodeID stable_node_id;
  tailcfg::NodeID node_id;
  tailcfg::UserID user_id;
  std::string login_name;
  std::string display_name;
  std::string host_name;
  std::string dns_name;
  std::vector<netip::Addr> tailscale_ips;
  std::string control_url;
  ipn::ProfileID profile_id;  // empty: "sim<node_id>"
  ipn::StateKey profile_key;  // empty: "profile-<profile_id>"

  static const json::FieldTable<Identity>& JSONFields();
};

// Both keys non-zero (the public keys are derived from them), and a stable
// node ID, node ID and user ID, since a registered node has all three.
base::Result<void> ValidateIdentity(const Identity& id);

// The identity with its empty profile ID and key filled in.
Identity WithDefaults(Identity id);

tailcfg::UserProfile UserProfileOf(const Identity& id);

// Makes `status` that of a connected node with this identity: state
// "Running", the node key, the addresses, a Self entry that is online and
// owned by the identity's user, and that user in the User map. Other members
// stay as they were.
void ApplyIdentityStatus(const Identity& id, ipnstate::Status& status);

// The preferences of a running node logged in to the identity's control
// server: ControlURL and WantRunning; everything else zero, no Persist (a
// service never hands out its private node key).
ipn::Prefs IdentityPrefs(const Identity& id);

// The current login profile; expects WithDefaults to have filled ID and key.
ipn::LoginProfile IdentityProfile(const Identity& id);

// The node identity kept with the profile's preferences in the state file.
persist::Persist IdentityPersist(const Identity& id);

}  // namespace enginesim
