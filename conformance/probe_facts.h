#pragma once

// What tessel-conformance-probe prints, one JSON line per command, read back
// by the checks that ran it as another identity. A command that fails prints
// its record with only "error" set.

#include <cstdint>
#include <string>
#include <vector>

#include "json/codec.h"

namespace conformance {

// `token`: the process token as the owner rule and the programs see it.
struct TokenFacts {
  std::string User;
  // The default owner of what the process creates (TokenOwner).
  std::string Owner;
  bool Elevated = false;
  // CheckTokenMembership on the built-in Administrators group.
  bool AdministratorsMember = false;
  // winutil::RunsPrivileged.
  bool RunsPrivileged = false;
  std::string Error;

  static const json::FieldTable<TokenFacts>& JSONFields();
};

// One entry of an access list, its identifier in full (SDDL shortens some).
struct AccessEntry {
  bool Allow = false;
  bool Inherited = false;
  uint32_t Flags = 0;  // the entry's inheritance flags
  uint32_t Mask = 0;
  std::string SID;

  static const json::FieldTable<AccessEntry>& JSONFields();
};

// A file or directory with its owner and access list, in SDDL and entry by entry.
struct ObjectSecurity {
  std::string Path;
  std::string Owner;
  std::string DACL;
  bool Protected = false;
  std::vector<AccessEntry> Entries;

  static const json::FieldTable<ObjectSecurity>& JSONFields();
};

// `mkstatedir DIR`: paths::MkStateDir, and each level it created, top first.
struct MkStateDirFacts {
  std::vector<ObjectSecurity> Made;
  std::string Error;

  static const json::FieldTable<MkStateDirFacts>& JSONFields();
};

}  // namespace conformance
