#pragma once

// JSON objects whose member values are kept as raw JSON text, so that a
// document can be edited without knowing every member it holds.

#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

namespace migration {

// Member name to the member's value as raw JSON text. Ordered by name, byte
// by byte.
using RawObject = std::map<std::string, std::string>;

// Reads `doc`, which must be exactly one JSON object (null is not one). A
// repeated member name keeps the last value.
base::Result<RawObject> ParseRawObject(std::string_view doc);

// `raw`, a valid JSON value, without insignificant white space and with <, >
// and & inside strings written as \u003c, \u003e and \u0026. Everything else
// is copied byte for byte.
std::string CompactRaw(std::string_view raw);

// The compact object: members in ascending byte order of their names, each
// value compacted by CompactRaw. Fails when a value is not one valid JSON value.
base::Result<std::string> EncodeRawObject(const RawObject& object);

}  // namespace migration
