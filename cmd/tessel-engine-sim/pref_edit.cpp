#include "cmd/tessel-engine-sim/pref_edit.h"

namespace enginesim {

namespace {

using ipn::MaskedPrefs;
using ipn::Prefs;

struct fieldEdit {
  bool (*is_set)(const MaskedPrefs&);
  void (*copy)(Prefs& to, const Prefs& from);
};

template <auto Flag, auto Member>
constexpr fieldEdit edit() {
  return {[](const MaskedPrefs& m) { return m.*Flag; },
          [](Prefs& to, const Prefs& from) { to.*Member = from.*Member; }};
}

constexpr fieldEdit kEdits[] = {
    edit<&MaskedPrefs::ControlURLSet, &Prefs::ControlURL>(),
    edit<&MaskedPrefs::RouteAllSet, &Prefs::RouteAll>(),
    edit<&MaskedPrefs::ExitNodeIDSet, &Prefs::ExitNodeID>(),
    edit<&MaskedPrefs::ExitNodeIPSet, &Prefs::ExitNodeIP>(),
    edit<&MaskedPrefs::AutoExitNodeSet, &Prefs::AutoExitNode>(),
    edit<&MaskedPrefs::InternalExitNodePriorSet, &Prefs::InternalExitNodePrior>(),
    edit<&MaskedPrefs::ExitNodeAllowLANAccessSet, &Prefs::ExitNodeAllowLANAccess>(),
    edit<&MaskedPrefs::CorpDNSSet, &Prefs::CorpDNS>(),
    edit<&MaskedPrefs::RunSSHSet, &Prefs::RunSSH>(),
    edit<&MaskedPrefs::RunWebClientSet, &Prefs::RunWebClient>(),
    edit<&MaskedPrefs::WantRunningSet, &Prefs::WantRunning>(),
    edit<&MaskedPrefs::LoggedOutSet, &Prefs::LoggedOut>(),
    edit<&MaskedPrefs::ShieldsUpSet, &Prefs::ShieldsUp>(),
    edit<&MaskedPrefs::AdvertiseTagsSet, &Prefs::AdvertiseTags>(),
    edit<&MaskedPrefs::HostnameSet, &Prefs::Hostname>(),
    edit<&MaskedPrefs::NotepadURLsSet, &Prefs::NotepadURLs>(),
    edit<&MaskedPrefs::ForceDaemonSet, &Prefs::ForceDaemon>(),
    edit<&MaskedPrefs::EggSet, &Prefs::Egg>(),
    edit<&MaskedPrefs::AdvertiseRoutesSet, &Prefs::AdvertiseRoutes>(),
    edit<&MaskedPrefs::AdvertiseServicesSet, &Prefs::AdvertiseServices>(),
    edit<&MaskedPrefs::SyncSet, &Prefs::Sync>(),
    edit<&MaskedPrefs::NoSNATSet, &Prefs::NoSNAT>(),
    edit<&MaskedPrefs::NoStatefulFilteringSet, &Prefs::NoStatefulFiltering>(),
    edit<&MaskedPrefs::NetfilterModeSet, &Prefs::NetfilterMode>(),
    edit<&MaskedPrefs::OperatorUserSet, &Prefs::OperatorUser>(),
    edit<&MaskedPrefs::ProfileNameSet, &Prefs::ProfileName>(),
    edit<&MaskedPrefs::AppConnectorSet, &Prefs::AppConnector>(),
    edit<&MaskedPrefs::PostureCheckingSet, &Prefs::PostureChecking>(),
    edit<&MaskedPrefs::NetfilterKindSet, &Prefs::NetfilterKind>(),
    edit<&MaskedPrefs::RemoteConfigSet, &Prefs::RemoteConfig>(),
    edit<&MaskedPrefs::DriveSharesSet, &Prefs::DriveShares>(),
    edit<&MaskedPrefs::RelayServerPortSet, &Prefs::RelayServerPort>(),
    edit<&MaskedPrefs::RelayServerStaticEndpointsSet, &Prefs::RelayServerStaticEndpoints>(),
};

}  // namespace

void ApplyPrefEdit(Prefs& prefs, const MaskedPrefs& edit) {
  for (const fieldEdit& e : kEdits) {
    if (e.is_set(edit)) e.copy(prefs, edit.Prefs);
  }
  // The auto-update flags are a record of their own, one flag per member.
  if (edit.AutoUpdateSet.CheckSet) prefs.AutoUpdate.Check = edit.Prefs.AutoUpdate.Check;
  if (edit.AutoUpdateSet.ApplySet) prefs.AutoUpdate.Apply = edit.Prefs.AutoUpdate.Apply;
}

}  // namespace enginesim
