#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/codec.h"

namespace tailcfg {

// A TPM's identification; every member is omitted from JSON when zero.
struct TPMInfo {
  std::string Manufacturer;
  std::string Vendor;
  int64_t Model = 0;
  uint64_t FirmwareVersion = 0;
  int64_t SpecRevision = 0;
  std::string FamilyIndicator;

  friend bool operator==(const TPMInfo&, const TPMInfo&) = default;
  static const json::FieldTable<TPMInfo>& JSONFields();
};

// What a node reports about its host. Only the member this system fills is
// modelled.
struct Hostinfo {
  std::optional<TPMInfo> TPM;
};

}  // namespace tailcfg
