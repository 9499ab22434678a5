#include "tailcfg/tailcfg.h"

namespace tailcfg {

using json::Field;
using json::Omit;

const json::FieldTable<DNSRecord>& DNSRecord::JSONFields() {
  static const json::FieldTable<DNSRecord> table(
      "tailcfg.DNSRecord", {Field<&DNSRecord::Name>("Name"), Field<&DNSRecord::Type>("Type", Omit::kEmpty),
                            Field<&DNSRecord::Value>("Value")});
  return table;
}

const json::FieldTable<ClientVersion>& ClientVersion::JSONFields() {
  static const json::FieldTable<ClientVersion> table(
      "tailcfg.ClientVersion", {
                                   Field<&ClientVersion::RunningLatest>("RunningLatest", Omit::kEmpty),
                                   Field<&ClientVersion::LatestVersion>("LatestVersion", Omit::kEmpty),
                                   Field<&ClientVersion::UrgentSecurityUpdate>("UrgentSecurityUpdate", Omit::kEmpty),
                                   Field<&ClientVersion::Notify>("Notify", Omit::kEmpty),
                                   Field<&ClientVersion::NotifyURL>("NotifyURL", Omit::kEmpty),
                                   Field<&ClientVersion::NotifyText>("NotifyText", Omit::kEmpty),
                               });
  return table;
}

const json::FieldTable<Location>& Location::JSONFields() {
  static const json::FieldTable<Location> table("tailcfg.Location",
                                                {
                                                    Field<&Location::Country>("Country", Omit::kEmpty),
                                                    Field<&Location::CountryCode>("CountryCode", Omit::kEmpty),
                                                    Field<&Location::City>("City", Omit::kEmpty),
                                                    Field<&Location::CityCode>("CityCode", Omit::kEmpty),
                                                    Field<&Location::Latitude>("Latitude", Omit::kEmpty),
                                                    Field<&Location::Longitude>("Longitude", Omit::kEmpty),
                                                    Field<&Location::Priority>("Priority", Omit::kEmpty),
                                                });
  return table;
}

const json::FieldTable<UserProfile>& UserProfile::JSONFields() {
  static const json::FieldTable<UserProfile> table("tailcfg.UserProfile",
                                                   {
                                                       Field<&UserProfile::ID>("ID"),
                                                       Field<&UserProfile::LoginName>("LoginName"),
                                                       Field<&UserProfile::DisplayName>("DisplayName"),
                                                       Field<&UserProfile::ProfilePicURL>("ProfilePicURL", Omit::kZero),
                                                       Field<&UserProfile::Groups>("Groups", Omit::kEmpty),
                                                   });
  return table;
}

}  // namespace tailcfg
