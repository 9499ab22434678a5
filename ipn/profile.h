#pragma once

// Login profiles: which account and network the engine is logged in to, and
// where it keeps that profile's state.

#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/result.h"
#include "base/timestamp.h"
#include "json/codec.h"
#include "tailcfg/tailcfg.h"

namespace ipn {

// Identifier of a login profile.
using ProfileID = std::string;
// A key in the engine's key/value state store.
using StateKey = std::string;
// The local Windows user that a profile belongs to.
using WindowsUserID = std::string;

// The network a profile is logged in to.
struct NetworkProfile {
  std::string MagicDNSName;
  std::string DomainName;
  std::string DisplayName;

  friend bool operator==(const NetworkProfile&, const NetworkProfile&) = default;
  static const json::FieldTable<NetworkProfile>& JSONFields();
};

// One login profile of the engine.
struct LoginProfile {
  ProfileID ID;
  std::string Name;
  ipn::NetworkProfile NetworkProfile;
  // Where the engine keeps this profile's preferences.
  StateKey Key;
  tailcfg::UserProfile UserProfile;
  tailcfg::StableNodeID NodeID;
  WindowsUserID LocalUserID;
  std::string ControlURL;
  base::Time Created;  // omitted when zero

  friend bool operator==(const LoginProfile&, const LoginProfile&) = default;
  static const json::FieldTable<LoginProfile>& JSONFields();
};

// Type names under which failed profile decodes are reported.
inline constexpr base::TypeName kLoginProfileTypeName{"ipn.LoginProfile"};
inline constexpr base::TypeName kLoginProfileListTypeName{"[]ipn.LoginProfile"};

// Decode reply bodies: exactly one JSON value, white space around it allowed,
// members that match no field ignored. The errors are the decoder's own
// messages; callers add the type name.
//
// A current-profile body of null gives the zero profile.
base::Result<LoginProfile> DecodeLoginProfile(std::string_view body);
// A profile-list body of null gives an empty list.
base::Result<std::vector<LoginProfile>> DecodeLoginProfiles(std::string_view body);

}  // namespace ipn
