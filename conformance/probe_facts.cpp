#include "conformance/probe_facts.h"

namespace conformance {

using json::Field;

const json::FieldTable<TokenFacts>& TokenFacts::JSONFields() {
  static const json::FieldTable<TokenFacts> table("conformance.TokenFacts",
                                                  {
                                                      Field<&TokenFacts::User>("user"),
                                                      Field<&TokenFacts::Owner>("owner"),
                                                      Field<&TokenFacts::Elevated>("elevated"),
                                                      Field<&TokenFacts::AdministratorsMember>("administrators_member"),
                                                      Field<&TokenFacts::RunsPrivileged>("runs_privileged"),
                                                      Field<&TokenFacts::Error>("error"),
                                                  });
  return table;
}

const json::FieldTable<AccessEntry>& AccessEntry::JSONFields() {
  static const json::FieldTable<AccessEntry> table("conformance.AccessEntry",
                                                   {
                                                       Field<&AccessEntry::Allow>("allow"),
                                                       Field<&AccessEntry::Inherited>("inherited"),
                                                       Field<&AccessEntry::Flags>("flags"),
                                                       Field<&AccessEntry::Mask>("mask"),
                                                       Field<&AccessEntry::SID>("sid"),
                                                   });
  return table;
}

const json::FieldTable<ObjectSecurity>& ObjectSecurity::JSONFields() {
  static const json::FieldTable<ObjectSecurity> table("conformance.ObjectSecurity",
                                                      {
                                                          Field<&ObjectSecurity::Path>("path"),
                                                          Field<&ObjectSecurity::Owner>("owner"),
                                                          Field<&ObjectSecurity::DACL>("dacl"),
                                                          Field<&ObjectSecurity::Protected>("protected"),
                                                          Field<&ObjectSecurity::Entries>("entries"),
                                                      });
  return table;
}

const json::FieldTable<MkStateDirFacts>& MkStateDirFacts::JSONFields() {
  static const json::FieldTable<MkStateDirFacts> table("conformance.MkStateDirFacts",
                                                       {
                                                           Field<&MkStateDirFacts::Made>("made"),
                                                           Field<&MkStateDirFacts::Error>("error"),
                                                       });
  return table;
}

}  // namespace conformance
