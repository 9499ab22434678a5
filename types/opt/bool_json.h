#pragma once

// JSON form of opt::Bool: "" and "unset" write null, "true" and "false" the
// literals; null reads as "unset". Any other content fails both directions.
#include "json/codec.h"
#include "types/opt/bool.h"

namespace json {

template <>
struct Codec<opt::Bool> {
  static void Write(Writer& w, const opt::Bool& v);
  static void Read(Reader& r, opt::Bool& v);
  static bool IsEmpty(const opt::Bool& v) { return v.Text().empty(); }
  static bool IsZero(const opt::Bool& v) { return v.Text().empty(); }
};

}  // namespace json
