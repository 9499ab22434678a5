#include "ipn/ipnstate/ipnstate.h"

#include "json/json.h"

namespace ipnstate {

using json::Field;
using json::Omit;

const json::FieldTable<ExitNodeStatus>& ExitNodeStatus::JSONFields() {
  static const json::FieldTable<ExitNodeStatus> table(
      "ipnstate.ExitNodeStatus", {Field<&ExitNodeStatus::ID>("ID"), Field<&ExitNodeStatus::Online>("Online"),
                                  Field<&ExitNodeStatus::TailscaleIPs>("TailscaleIPs")});
  return table;
}

const json::FieldTable<TailnetStatus>& TailnetStatus::JSONFields() {
  static const json::FieldTable<TailnetStatus> table(
      "ipnstate.TailnetStatus",
      {Field<&TailnetStatus::Name>("Name"), Field<&TailnetStatus::MagicDNSSuffix>("MagicDNSSuffix"),
       Field<&TailnetStatus::MagicDNSEnabled>("MagicDNSEnabled")});
  return table;
}

const json::FieldTable<PeerStatus>& PeerStatus::JSONFields() {
  static const json::FieldTable<PeerStatus> table(
      "ipnstate.PeerStatus", {
                                 Field<&PeerStatus::ID>("ID"),
                                 Field<&PeerStatus::NodeID>("NodeID"),
                                 Field<&PeerStatus::PublicKey>("PublicKey"),
                                 Field<&PeerStatus::HostName>("HostName"),
                                 Field<&PeerStatus::DNSName>("DNSName"),
                                 Field<&PeerStatus::OS>("OS"),
                                 Field<&PeerStatus::UserID>("UserID"),
                                 Field<&PeerStatus::AltSharerUserID>("AltSharerUserID", Omit::kEmpty),
                                 Field<&PeerStatus::TailscaleIPs>("TailscaleIPs"),
                                 Field<&PeerStatus::AllowedIPs>("AllowedIPs", Omit::kEmpty),
                                 Field<&PeerStatus::Tags>("Tags", Omit::kEmpty),
                                 Field<&PeerStatus::PrimaryRoutes>("PrimaryRoutes", Omit::kEmpty),
                                 Field<&PeerStatus::Addrs>("Addrs"),
                                 Field<&PeerStatus::CurAddr>("CurAddr"),
                                 Field<&PeerStatus::Relay>("Relay"),
                                 Field<&PeerStatus::PeerRelay>("PeerRelay"),
                                 Field<&PeerStatus::RxBytes>("RxBytes"),
                                 Field<&PeerStatus::TxBytes>("TxBytes"),
                                 Field<&PeerStatus::Created>("Created"),
                                 Field<&PeerStatus::LastWrite>("LastWrite"),
                                 Field<&PeerStatus::LastSeen>("LastSeen"),
                                 Field<&PeerStatus::LastHandshake>("LastHandshake"),
                                 Field<&PeerStatus::Online>("Online"),
                                 Field<&PeerStatus::ExitNode>("ExitNode"),
                                 Field<&PeerStatus::ExitNodeOption>("ExitNodeOption"),
                                 Field<&PeerStatus::Active>("Active"),
                                 Field<&PeerStatus::PeerAPIURL>("PeerAPIURL"),
                                 Field<&PeerStatus::TaildropTarget>("TaildropTarget"),
                                 Field<&PeerStatus::NoFileSharingReason>("NoFileSharingReason"),
                                 Field<&PeerStatus::Capabilities>("Capabilities", Omit::kEmpty),
                                 Field<&PeerStatus::CapMap>("CapMap", Omit::kEmpty),
                                 Field<&PeerStatus::SSH_HostKeys>("sshHostKeys", Omit::kEmpty),
                                 Field<&PeerStatus::ShareeNode>("ShareeNode", Omit::kEmpty),
                                 Field<&PeerStatus::InNetworkMap>("InNetworkMap"),
                                 Field<&PeerStatus::InMagicSock>("InMagicSock"),
                                 Field<&PeerStatus::InEngine>("InEngine"),
                                 Field<&PeerStatus::Expired>("Expired", Omit::kEmpty),
                                 Field<&PeerStatus::KeyExpiry>("KeyExpiry", Omit::kEmpty),
                                 Field<&PeerStatus::Location>("Location", Omit::kEmpty),
                             });
  return table;
}

const json::FieldTable<Status>& Status::JSONFields() {
  static const json::FieldTable<Status> table("ipnstate.Status",
                                              {
                                                  Field<&Status::Version>("Version"),
                                                  Field<&Status::TUN>("TUN"),
                                                  Field<&Status::BackendState>("BackendState"),
                                                  Field<&Status::HaveNodeKey>("HaveNodeKey", Omit::kEmpty),
                                                  Field<&Status::AuthURL>("AuthURL"),
                                                  Field<&Status::TailscaleIPs>("TailscaleIPs"),
                                                  Field<&Status::Self>("Self"),
                                                  Field<&Status::ExitNodeStatus>("ExitNodeStatus", Omit::kEmpty),
                                                  Field<&Status::Health>("Health"),
                                                  Field<&Status::MagicDNSSuffix>("MagicDNSSuffix"),
                                                  Field<&Status::CurrentTailnet>("CurrentTailnet"),
                                                  Field<&Status::CertDomains>("CertDomains"),
                                                  Field<&Status::ExtraRecords>("ExtraRecords"),
                                                  Field<&Status::Peer>("Peer"),
                                                  Field<&Status::User>("User"),
                                                  Field<&Status::ClientVersion>("ClientVersion"),
                                              });
  return table;
}

base::Result<Status> DecodeStatus(std::string_view body) {
  // Decoded through a reference so that a null body is told from an object.
  std::optional<Status> status;
  TRY(json::Unmarshal(body, status));
  if (!status.has_value()) {
    return json::TypeMismatch(json::KindName(json::Kind::kNull), kStatusTypeName.name);
  }
  return std::move(*status);
}

}  // namespace ipnstate
