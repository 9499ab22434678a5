#pragma once

// The version package's reading of the build record, shared with its tests so
// that every rule can be checked on settings other than this build's own.

#include <span>
#include <string>
#include <string_view>

namespace version {

// One setting the build recorded about the source tree, such as
// {"vcs.revision", "<40 hex digits>"}.
struct BuildSetting {
  std::string_view key;
  std::string_view value;
};

// What the build recorded: the source-tree settings (none when the tree was
// not a git checkout) and the two stamps, which our builds leave empty.
struct BuildRecord {
  std::span<const BuildSetting> settings;
  std::string_view longStamp;
  bool dirtyStamp = false;
};

// This build's record; defined by the file that stamp.cmake generates.
BuildRecord recordedBuild();

// The revision facts; all empty and not valid unless both the commit and its
// date are known.
struct embeddedInfo {
  bool valid = false;
  std::string commit;
  std::string commitDate;  // YYYYMMDD
  std::string commitTime;  // as recorded, RFC 3339
  bool dirty = false;
};

embeddedInfo readEmbeddedInfo(std::span<const BuildSetting> settings);

// The base version without its surrounding white space: "1.102.4".
std::string_view baseVersion();

// The first nine characters of the commit, or all of it when shorter.
std::string_view commitAbbrev(const embeddedInfo& info);

// "-dirty" when the dirty stamp is set or the tree was modified, else "".
std::string_view dirtySuffix(const embeddedInfo& info, bool dirtyStamp);

// The long version text for `record`, given its facts `info`.
std::string longVersion(const BuildRecord& record, const embeddedInfo& info);

}  // namespace version
