#include "cmd/tessel-engine-sim/pref_edit.h"

namespace enginesim {

namespace {

using ipn::MaskedPrefs;
using ipn::Prefs;

struct FieldEdit {
  bool (*is_set)(const MaskedPrefs&);
  void (*copy)(Prefs& to, const Prefs& from);
};

template <auto Flag, auto Member>
constexpr FieldEdit Edit() {
  return {[](const MaskedPrefs& m) { return m.*Flag; },
          [](Prefs& to, const Prefs& from) { to.*Member = from.*Member; }};
}

constexpr FieldEdit kEdits[] = {
    Edit<&MaskedPrefs::ControlURLSet, &Prefs::ControlURL>(),
    Edit<&MaskedPrefs::RouteAllSet, &Prefs::RouteAll>(),
    Edit<&MaskedPrefs::ExitNodeIDSet, &Prefs::ExitNodeID>(),
    Edit<&MaskedPrefs::ExitNodeIPSet, &Prefs::ExitNodeIP>(),
    Edit<&MaskedPrefs::AutoExitNodeSet, &Prefs::AutoExitNode>(),
    Edit<&MaskedPrefs::InternalExitNodePriorSet, &Prefs::InternalExitNodePrior>(),
    Edit<&MaskedPrefs::ExitNodeAllowLANAccessSet, &Prefs::ExitNodeAllowLANAccess>(),
    Edit<&MaskedPrefs::CorpDNSSet, &Prefs::CorpDNS>(),
    Edit<&MaskedPrefs::RunSSHSet, &Prefs::RunSSH>(),
    Edit<&MaskedPrefs::RunWebClientSet, &Prefs::RunWebClient>(),
    Edit<&MaskedPrefs::WantRunningSet, &Prefs::WantRunning>(),
    Edit<&MaskedPrefs::LoggedOutSet, &Prefs::LoggedOut>(),
    Edit<&MaskedPrefs::ShieldsUpSet, &Prefs::ShieldsUp>(),
    Edit<&MaskedPrefs::AdvertiseTagsSet, &Prefs::AdvertiseTags>(),
    Edit<&MaskedPrefs::HostnameSet, &Prefs::Hostname>(),
    Edit<&MaskedPrefs::NotepadURLsSet, &Prefs::NotepadURLs>(),
    Edit<&MaskedPrefs::ForceDaemonSet, &Prefs::ForceDaemon>(),
    Edit<&MaskedPrefs::EggSet, &Prefs::Egg>(),
    Edit<&MaskedPrefs::AdvertiseRoutesSet, &Prefs::AdvertiseRoutes>(),
    Edit<&MaskedPrefs::AdvertiseServicesSet, &Prefs::AdvertiseServices>(),
    Edit<&MaskedPrefs::SyncSet, &Prefs::Sync>(),
    Edit<&MaskedPrefs::NoSNATSet, &Prefs::NoSNAT>(),
    Edit<&MaskedPrefs::NoStatefulFilteringSet, &Prefs::NoStatefulFiltering>(),
    Edit<&MaskedPrefs::NetfilterModeSet, &Prefs::NetfilterMode>(),
    Edit<&MaskedPrefs::OperatorUserSet, &Prefs::OperatorUser>(),
    Edit<&MaskedPrefs::ProfileNameSet, &Prefs::ProfileName>(),
    Edit<&MaskedPrefs::AppConnectorSet, &Prefs::AppConnector>(),
    Edit<&MaskedPrefs::PostureCheckingSet, &Prefs::PostureChecking>(),
    Edit<&MaskedPrefs::NetfilterKindSet, &Prefs::NetfilterKind>(),
    Edit<&MaskedPrefs::RemoteConfigSet, &Prefs::RemoteConfig>(),
    Edit<&MaskedPrefs::DriveSharesSet, &Prefs::DriveShares>(),
    Edit<&MaskedPrefs::RelayServerPortSet, &Prefs::RelayServerPort>(),
    Edit<&MaskedPrefs::RelayServerStaticEndpointsSet, &Prefs::RelayServerStaticEndpoints>(),
};

}  // namespace

void ApplyPrefEdit(Prefs& prefs, const MaskedPrefs& edit) {
  for (const FieldEdit& e : kEdits) {
    if (e.is_set(edit)) e.copy(prefs, edit.Prefs);
  }
  // The auto-update flags are a record of their own, one flag per member.
  if (edit.AutoUpdateSet.CheckSet) prefs.AutoUpdate.Check = edit.Prefs.AutoUpdate.Check;
  if (edit.AutoUpdateSet.ApplySet) prefs.AutoUpdate.Apply = edit.Prefs.AutoUpdate.Apply;
}

}  // namespace enginesim
