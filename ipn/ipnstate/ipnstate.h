#pragma once

// The engine's status record and its parts, with their JSON forms.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/result.h"
#include "base/timestamp.h"
#include "json/codec.h"
#include "netip/netip.h"
#include "tailcfg/tailcfg.h"
#include "types/key/node.h"
#include "types/views/slice.h"

namespace ipnstate {

// A file-sharing target status code, carried as a number and never interpreted.
using TaildropTargetStatus = int64_t;

// The exit node in use.
struct ExitNodeStatus {
  tailcfg::StableNodeID ID;
  bool Online = false;
  std::optional<std::vector<netip::Prefix>> TailscaleIPs;

  friend bool operator==(const ExitNodeStatus&, const ExitNodeStatus&) = default;
  static const json::FieldTable<ExitNodeStatus>& JSONFields();
};

// The network the engine is connected to.
struct TailnetStatus {
  std::string Name;
  std::string MagicDNSSuffix;
  bool MagicDNSEnabled = false;

  friend bool operator==(const TailnetStatus&, const TailnetStatus&) = default;
  static const json::FieldTable<TailnetStatus>& JSONFields();
};

// One node as the engine sees it: the computer's own node or another one.
struct PeerStatus {
  tailcfg::StableNodeID ID;
  tailcfg::NodeID NodeID;
  key::NodePublic PublicKey;
  std::string HostName;
  std::string DNSName;
  std::string OS;
  tailcfg::UserID UserID;
  tailcfg::UserID AltSharerUserID;  // omitted when 0
  std::optional<std::vector<netip::Addr>> TailscaleIPs;
  std::optional<views::Slice<netip::Prefix>> AllowedIPs;     // omitted when absent
  std::optional<views::Slice<std::string>> Tags;             // omitted when absent
  std::optional<views::Slice<netip::Prefix>> PrimaryRoutes;  // omitted when absent
  std::optional<std::vector<std::string>> Addrs;
  std::string CurAddr;
  std::string Relay;
  std::string PeerRelay;
  int64_t RxBytes = 0;
  int64_t TxBytes = 0;
  base::Time Created;
  base::Time LastWrite;
  base::Time LastSeen;
  base::Time LastHandshake;
  bool Online = false;
  bool ExitNode = false;
  bool ExitNodeOption = false;
  bool Active = false;
  std::optional<std::vector<std::string>> PeerAPIURL;
  TaildropTargetStatus TaildropTarget = 0;
  std::string NoFileSharingReason;
  std::optional<std::vector<tailcfg::NodeCapability>> Capabilities;  // omitted when empty
  std::optional<tailcfg::NodeCapMap> CapMap;                         // omitted when empty
  std::optional<std::vector<std::string>> SSH_HostKeys;              // key "sshHostKeys", omitted when empty
  bool ShareeNode = false;                                           // omitted when false
  bool InNetworkMap = false;
  bool InMagicSock = false;
  bool InEngine = false;
  bool Expired = false;                       // omitted when false
  std::optional<base::Time> KeyExpiry;        // omitted when absent
  std::optional<tailcfg::Location> Location;  // omitted when absent

  friend bool operator==(const PeerStatus&, const PeerStatus&) = default;
  static const json::FieldTable<PeerStatus>& JSONFields();
};

// The engine's state: its own node, the other nodes and the users they belong to.
struct Status {
  std::string Version;
  bool TUN = false;
  std::string BackendState;
  bool HaveNodeKey = false;  // omitted when false
  std::string AuthURL;
  std::optional<std::vector<netip::Addr>> TailscaleIPs;
  std::optional<PeerStatus> Self;
  std::optional<ipnstate::ExitNodeStatus> ExitNodeStatus;  // omitted when absent
  std::optional<std::vector<std::string>> Health;
  std::string MagicDNSSuffix;
  std::optional<TailnetStatus> CurrentTailnet;
  std::optional<std::vector<std::string>> CertDomains;
  std::optional<std::vector<tailcfg::DNSRecord>> ExtraRecords;
  std::optional<std::map<key::NodePublic, std::optional<PeerStatus>>> Peer;
  std::optional<std::map<tailcfg::UserID, tailcfg::UserProfile>> User;
  std::optional<tailcfg::ClientVersion> ClientVersion;

  friend bool operator==(const Status&, const Status&) = default;
  static const json::FieldTable<Status>& JSONFields();
};

// The type name under which a failed status decode is reported.
inline constexpr base::TypeName kStatusTypeName{"*ipnstate.Status"};

// Decodes a status reply body: exactly one JSON value, white space around it
// allowed, members that match no field ignored. A body that is the JSON
// literal null holds no record and fails like any other undecodable body.
// The error is the decoder's own message; callers add the type name.
base::Result<Status> DecodeStatus(std::string_view body);

}  // namespace ipnstate
