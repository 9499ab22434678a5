#include "version/version.h"

#include "version/embedded.h"

namespace version {
namespace {

// Kept with its line end, as release tooling writes it; every use trims it.
constexpr std::string_view kBaseVersionText = "1.102.4\n";

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  size_t last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

}  // namespace

embeddedInfo readEmbeddedInfo(std::span<const BuildSetting> settings) {
  embeddedInfo info;
  for (const BuildSetting& s : settings) {
    if (s.key == "vcs.revision") {
      info.commit = s.value;
    } else if (s.key == "vcs.time") {
      info.commitTime = s.value;
      if (s.value.size() >= 10) {
        info.commitDate.clear();
        for (char c : s.value.substr(0, 10)) {
          if (c != '-') info.commitDate += c;
        }
      }
    } else if (s.key == "vcs.modified") {
      info.dirty = s.value == "true";
    }
  }
  if (info.commit.empty() || info.commitDate.empty()) return {};
  info.valid = true;
  return info;
}

std::string_view baseVersion() { return trimSpace(kBaseVersionText); }

std::string_view commitAbbrev(const embeddedInfo& info) { return std::string_view(info.commit).substr(0, 9); }

std::string_view dirtySuffix(const embeddedInfo& info, bool dirtyStamp) {
  return dirtyStamp || info.dirty ? "-dirty" : "";
}

std::string longVersion(const BuildRecord& record, const embeddedInfo& info) {
  if (!record.longStamp.empty()) return std::string(record.longStamp);
  std::string out(baseVersion());
  if (!info.valid) return out + "-ERR-BuildInfo";
  out += "-dev";
  out += info.commitDate;
  out += "-t";
  out += commitAbbrev(info);
  out += dirtySuffix(info, record.dirtyStamp);
  return out;
}

const std::string& Long() {
  static const std::string text = [] {
    BuildRecord record = recordedBuild();
    return longVersion(record, readEmbeddedInfo(record.settings));
  }();
  return text;
}

}  // namespace version
