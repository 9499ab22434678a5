#pragma once

// Records of the coordination layer that the engine's status and profile
// records carry, with their JSON forms.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "tailcfg/ids.h"
#include "tailcfg/raw_message.h"

namespace tailcfg {

// Capability name to its argument values; a null value list stays absent.
using NodeCapMap = std::map<NodeCapability, std::optional<std::vector<RawMessage>>>;

// An extra DNS record served to the network.
struct DNSRecord {
  std::string Name;
  std::string Type;  // omitted when empty
  std::string Value;

  friend bool operator==(const DNSRecord&, const DNSRecord&) = default;
  static const json::FieldTable<DNSRecord>& JSONFields();
};

// What the engine knows about newer client versions; every member is omitted
// when false or empty.
struct ClientVersion {
  bool RunningLatest = false;
  std::string LatestVersion;
  bool UrgentSecurityUpdate = false;
  bool Notify = false;
  std::string NotifyURL;
  std::string NotifyText;

  friend bool operator==(const ClientVersion&, const ClientVersion&) = default;
  static const json::FieldTable<ClientVersion>& JSONFields();
};

// Where a node is; every member is omitted when empty or zero.
struct Location {
  std::string Country;
  std::string CountryCode;
  std::string City;
  std::string CityCode;
  double Latitude = 0;
  double Longitude = 0;
  int64_t Priority = 0;

  friend bool operator==(const Location&, const Location&) = default;
  static const json::FieldTable<Location>& JSONFields();
};

// A user account as the engine shows it.
struct UserProfile {
  UserID ID;
  std::string LoginName;
  std::string DisplayName;
  std::string ProfilePicURL;                       // omitted when empty
  std::optional<std::vector<std::string>> Groups;  // omitted when absent or empty

  friend bool operator==(const UserProfile&, const UserProfile&) = default;
  static const json::FieldTable<UserProfile>& JSONFields();
};

}  // namespace tailcfg
