#include "ipn/profile.h"

#include "json/json.h"

namespace ipn {

using json::Field;
using json::Omit;

const json::FieldTable<NetworkProfile>& NetworkProfile::JSONFields() {
  static const json::FieldTable<NetworkProfile> table(
      "ipn.NetworkProfile",
      {Field<&NetworkProfile::MagicDNSName>("MagicDNSName"), Field<&NetworkProfile::DomainName>("DomainName"),
       Field<&NetworkProfile::DisplayName>("DisplayName")});
  return table;
}

const json::FieldTable<LoginProfile>& LoginProfile::JSONFields() {
  static const json::FieldTable<LoginProfile> table("ipn.LoginProfile",
                                                    {
                                                        Field<&LoginProfile::ID>("ID"),
                                                        Field<&LoginProfile::Name>("Name"),
                                                        Field<&LoginProfile::NetworkProfile>("NetworkProfile"),
                                                        Field<&LoginProfile::Key>("Key"),
                                                        Field<&LoginProfile::UserProfile>("UserProfile"),
                                                        Field<&LoginProfile::NodeID>("NodeID"),
                                                        Field<&LoginProfile::LocalUserID>("LocalUserID"),
                                                        Field<&LoginProfile::ControlURL>("ControlURL"),
                                                        Field<&LoginProfile::Created>("Created", Omit::kZero),
                                                    });
  return table;
}

base::Result<LoginProfile> DecodeLoginProfile(std::string_view body) {
  LoginProfile profile;
  TRY(json::Unmarshal(body, profile));
  return profile;
}

base::Result<std::vector<LoginProfile>> DecodeLoginProfiles(std::string_view body) {
  std::vector<LoginProfile> profiles;
  TRY(json::Unmarshal(body, profiles));
  return profiles;
}

}  // namespace ipn
