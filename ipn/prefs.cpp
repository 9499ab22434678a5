#include "ipn/prefs.h"

namespace ipn {

using json::Field;
using json::Omit;

const json::FieldTable<AutoUpdatePrefs>& AutoUpdatePrefs::JSONFields() {
  static const json::FieldTable<AutoUpdatePrefs> table(
      "ipn.AutoUpdatePrefs", {Field<&AutoUpdatePrefs::Check>("Check"), Field<&AutoUpdatePrefs::Apply>("Apply")});
  return table;
}

const json::FieldTable<AutoUpdatePrefsMask>& AutoUpdatePrefsMask::JSONFields() {
  static const json::FieldTable<AutoUpdatePrefsMask> table(
      "ipn.AutoUpdatePrefsMask", {Field<&AutoUpdatePrefsMask::CheckSet>("CheckSet", Omit::kEmpty),
                                  Field<&AutoUpdatePrefsMask::ApplySet>("ApplySet", Omit::kEmpty)});
  return table;
}

const json::FieldTable<AppConnectorPrefs>& AppConnectorPrefs::JSONFields() {
  static const json::FieldTable<AppConnectorPrefs> table("ipn.AppConnectorPrefs",
                                                         {Field<&AppConnectorPrefs::Advertise>("Advertise")});
  return table;
}

const json::FieldTable<Prefs>& Prefs::JSONFields() {
  static const json::FieldTable<Prefs> table(
      "ipn.Prefs", {
                       Field<&Prefs::ControlURL>("ControlURL"),
                       Field<&Prefs::RouteAll>("RouteAll"),
                       Field<&Prefs::ExitNodeID>("ExitNodeID"),
                       Field<&Prefs::ExitNodeIP>("ExitNodeIP"),
                       Field<&Prefs::AutoExitNode>("AutoExitNode", Omit::kEmpty),
                       Field<&Prefs::InternalExitNodePrior>("InternalExitNodePrior"),
                       Field<&Prefs::ExitNodeAllowLANAccess>("ExitNodeAllowLANAccess"),
                       Field<&Prefs::CorpDNS>("CorpDNS"),
                       Field<&Prefs::RunSSH>("RunSSH"),
                       Field<&Prefs::RunWebClient>("RunWebClient"),
                       Field<&Prefs::WantRunning>("WantRunning"),
                       Field<&Prefs::LoggedOut>("LoggedOut"),
                       Field<&Prefs::ShieldsUp>("ShieldsUp"),
                       Field<&Prefs::AdvertiseTags>("AdvertiseTags"),
                       Field<&Prefs::Hostname>("Hostname"),
                       Field<&Prefs::NotepadURLs>("NotepadURLs"),
                       Field<&Prefs::ForceDaemon>("ForceDaemon", Omit::kEmpty),
                       Field<&Prefs::Egg>("Egg", Omit::kEmpty),
                       Field<&Prefs::AdvertiseRoutes>("AdvertiseRoutes"),
                       Field<&Prefs::AdvertiseServices>("AdvertiseServices"),
                       Field<&Prefs::Sync>("Sync"),
                       Field<&Prefs::NoSNAT>("NoSNAT"),
                       Field<&Prefs::NoStatefulFiltering>("NoStatefulFiltering", Omit::kEmpty),
                       Field<&Prefs::NetfilterMode>("NetfilterMode"),
                       Field<&Prefs::OperatorUser>("OperatorUser", Omit::kEmpty),
                       Field<&Prefs::ProfileName>("ProfileName", Omit::kEmpty),
                       Field<&Prefs::AutoUpdate>("AutoUpdate"),
                       Field<&Prefs::AppConnector>("AppConnector"),
                       Field<&Prefs::PostureChecking>("PostureChecking"),
                       Field<&Prefs::NetfilterKind>("NetfilterKind"),
                       Field<&Prefs::RemoteConfig>("RemoteConfig"),
                       Field<&Prefs::DriveShares>("DriveShares"),
                       Field<&Prefs::RelayServerPort>("RelayServerPort", Omit::kEmpty),
                       Field<&Prefs::RelayServerStaticEndpoints>("RelayServerStaticEndpoints", Omit::kEmpty),
                       Field<&Prefs::Persist>("Config"),
                   });
  return table;
}

const json::FieldTable<MaskedPrefs>& MaskedPrefs::JSONFields() {
  static const json::FieldTable<MaskedPrefs> table(
      "ipn.MaskedPrefs",
      {
          json::Embed<&MaskedPrefs::Prefs>(),
          Field<&MaskedPrefs::ControlURLSet>("ControlURLSet", Omit::kEmpty),
          Field<&MaskedPrefs::RouteAllSet>("RouteAllSet", Omit::kEmpty),
          Field<&MaskedPrefs::ExitNodeIDSet>("ExitNodeIDSet", Omit::kEmpty),
          Field<&MaskedPrefs::ExitNodeIPSet>("ExitNodeIPSet", Omit::kEmpty),
          Field<&MaskedPrefs::AutoExitNodeSet>("AutoExitNodeSet", Omit::kEmpty),
          Field<&MaskedPrefs::InternalExitNodePriorSet>("InternalExitNodePriorSet", Omit::kEmpty),
          Field<&MaskedPrefs::ExitNodeAllowLANAccessSet>("ExitNodeAllowLANAccessSet", Omit::kEmpty),
          Field<&MaskedPrefs::CorpDNSSet>("CorpDNSSet", Omit::kEmpty),
          Field<&MaskedPrefs::RunSSHSet>("RunSSHSet", Omit::kEmpty),
          Field<&MaskedPrefs::RunWebClientSet>("RunWebClientSet", Omit::kEmpty),
          Field<&MaskedPrefs::WantRunningSet>("WantRunningSet", Omit::kEmpty),
          Field<&MaskedPrefs::LoggedOutSet>("LoggedOutSet", Omit::kEmpty),
          Field<&MaskedPrefs::ShieldsUpSet>("ShieldsUpSet", Omit::kEmpty),
          Field<&MaskedPrefs::AdvertiseTagsSet>("AdvertiseTagsSet", Omit::kEmpty),
          Field<&MaskedPrefs::HostnameSet>("HostnameSet", Omit::kEmpty),
          Field<&MaskedPrefs::NotepadURLsSet>("NotepadURLsSet", Omit::kEmpty),
          Field<&MaskedPrefs::ForceDaemonSet>("ForceDaemonSet", Omit::kEmpty),
          Field<&MaskedPrefs::EggSet>("EggSet", Omit::kEmpty),
          Field<&MaskedPrefs::AdvertiseRoutesSet>("AdvertiseRoutesSet", Omit::kEmpty),
          Field<&MaskedPrefs::AdvertiseServicesSet>("AdvertiseServicesSet", Omit::kEmpty),
          Field<&MaskedPrefs::SyncSet>("SyncSet", Omit::kEmpty),
          Field<&MaskedPrefs::NoSNATSet>("NoSNATSet", Omit::kEmpty),
          Field<&MaskedPrefs::NoStatefulFilteringSet>("NoStatefulFilteringSet", Omit::kEmpty),
          Field<&MaskedPrefs::NetfilterModeSet>("NetfilterModeSet", Omit::kEmpty),
          Field<&MaskedPrefs::OperatorUserSet>("OperatorUserSet", Omit::kEmpty),
          Field<&MaskedPrefs::ProfileNameSet>("ProfileNameSet", Omit::kEmpty),
          Field<&MaskedPrefs::AutoUpdateSet>("AutoUpdateSet", Omit::kZero),
          Field<&MaskedPrefs::AppConnectorSet>("AppConnectorSet", Omit::kEmpty),
          Field<&MaskedPrefs::PostureCheckingSet>("PostureCheckingSet", Omit::kEmpty),
          Field<&MaskedPrefs::NetfilterKindSet>("NetfilterKindSet", Omit::kEmpty),
          Field<&MaskedPrefs::RemoteConfigSet>("RemoteConfigSet", Omit::kEmpty),
          Field<&MaskedPrefs::DriveSharesSet>("DriveSharesSet", Omit::kEmpty),
          Field<&MaskedPrefs::RelayServerPortSet>("RelayServerPortSet", Omit::kEmpty),
          Field<&MaskedPrefs::RelayServerStaticEndpointsSet>("RelayServerStaticEndpointsSet", Omit::kEmpty),
      });
  return table;
}

const json::FieldTable<Options>& Options::JSONFields() {
  static const json::FieldTable<Options> table("ipn.Options", {
                                                                  Field<&Options::FrontendLogID>("FrontendLogID"),
                                                                  Field<&Options::UpdatePrefs>("UpdatePrefs"),
                                                                  Field<&Options::AuthKey>("AuthKey"),
                                                              });
  return table;
}

}  // namespace ipn
