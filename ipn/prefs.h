#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "drive/share.h"
#include "json/codec.h"
#include "netip/netip.h"
#include "tailcfg/tailcfg.h"
#include "types/opt/bool.h"
#include "types/opt/bool_json.h"
#include "types/persist/persist.h"
#include "types/preftype/netfilter.h"

namespace ipn {

// An expression that picks an exit node automatically.
using ExitNodeExpression = std::string;

struct AutoUpdatePrefs {
  bool Check = false;
  opt::Bool Apply;

  static const json::FieldTable<AutoUpdatePrefs>& JSONFields();
};

struct AutoUpdatePrefsMask {
  bool CheckSet = false;
  bool ApplySet = false;

  static const json::FieldTable<AutoUpdatePrefsMask>& JSONFields();
};

struct AppConnectorPrefs {
  bool Advertise = false;

  static const json::FieldTable<AppConnectorPrefs>& JSONFields();
};

// The full preferences of one login profile. Its compact JSON form is exact to
// the byte (the settings hash depends on it).
struct Prefs {
  std::string ControlURL;
  bool RouteAll = false;
  tailcfg::StableNodeID ExitNodeID;
  netip::Addr ExitNodeIP;
  ExitNodeExpression AutoExitNode;
  tailcfg::StableNodeID InternalExitNodePrior;
  bool ExitNodeAllowLANAccess = false;
  bool CorpDNS = false;
  bool RunSSH = false;
  bool RunWebClient = false;
  bool WantRunning = false;
  bool LoggedOut = false;
  bool ShieldsUp = false;
  std::optional<std::vector<std::string>> AdvertiseTags;
  std::string Hostname;
  bool NotepadURLs = false;
  bool ForceDaemon = false;  // the unattended mode
  bool Egg = false;
  std::optional<std::vector<netip::Prefix>> AdvertiseRoutes;
  std::optional<std::vector<std::string>> AdvertiseServices;
  opt::Bool Sync;
  bool NoSNAT = false;
  opt::Bool NoStatefulFiltering;
  preftype::NetfilterMode NetfilterMode = preftype::NetfilterMode::kOff;
  std::string OperatorUser;
  std::string ProfileName;
  AutoUpdatePrefs AutoUpdate;
  AppConnectorPrefs AppConnector;
  bool PostureChecking = false;
  std::string NetfilterKind;
  bool RemoteConfig = false;
  std::optional<std::vector<std::optional<drive::Share>>> DriveShares;
  std::optional<uint16_t> RelayServerPort;
  std::optional<std::vector<netip::AddrPort>> RelayServerStaticEndpoints;
  std::optional<persist::Persist> Persist;  // JSON key "Config"

  static const json::FieldTable<Prefs>& JSONFields();
};

// An edit of preferences: the fields whose flag is set change to the values
// carried in Prefs. No flag exists for the persisted identity.
struct MaskedPrefs {
  ipn::Prefs Prefs;
  bool ControlURLSet = false;
  bool RouteAllSet = false;
  bool ExitNodeIDSet = false;
  bool ExitNodeIPSet = false;
  bool AutoExitNodeSet = false;
  bool InternalExitNodePriorSet = false;
  bool ExitNodeAllowLANAccessSet = false;
  bool CorpDNSSet = false;
  bool RunSSHSet = false;
  bool RunWebClientSet = false;
  bool WantRunningSet = false;
  bool LoggedOutSet = false;
  bool ShieldsUpSet = false;
  bool AdvertiseTagsSet = false;
  bool HostnameSet = false;
  bool NotepadURLsSet = false;
  bool ForceDaemonSet = false;
  bool EggSet = false;
  bool AdvertiseRoutesSet = false;
  bool AdvertiseServicesSet = false;
  bool SyncSet = false;
  bool NoSNATSet = false;
  bool NoStatefulFilteringSet = false;
  bool NetfilterModeSet = false;
  bool OperatorUserSet = false;
  bool ProfileNameSet = false;
  AutoUpdatePrefsMask AutoUpdateSet;
  bool AppConnectorSet = false;
  bool PostureCheckingSet = false;
  bool NetfilterKindSet = false;
  bool RemoteConfigSet = false;
  bool DriveSharesSet = false;
  bool RelayServerPortSet = false;
  bool RelayServerStaticEndpointsSet = false;

  static const json::FieldTable<MaskedPrefs>& JSONFields();
};

// The body of the engine's start request.
struct Options {
  std::string FrontendLogID;
  std::optional<ipn::Prefs> UpdatePrefs;
  std::string AuthKey;

  static const json::FieldTable<Options>& JSONFields();
};

}  // namespace ipn
