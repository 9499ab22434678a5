#pragma once

#include <string>
#include <vector>

#include "json/codec.h"

namespace drive {

// A folder that the engine shares with the network.
struct Share {
  std::string Name;
  std::string Path;
  std::string As;  // the local user the share is served as
  std::vector<uint8_t> BookmarkData;

  static const json::FieldTable<Share>& JSONFields();
  friend bool operator==(const Share&, const Share&) = default;
};

}  // namespace drive
