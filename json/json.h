#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "json/codec.h"

namespace json {

struct DecodeOptions {
  // Members whose key matches no field fail the decode ("json: unknown field ...").
  bool reject_unknown_fields = false;
};

// Compact JSON of `v`.
template <typename T>
base::Result<std::string> Marshal(const T& v) {
  std::string out;
  Writer w(out);
  Codec<T>::Write(w, v);
  if (!w.ok()) return w.error();
  return out;
}

// Two-space indented JSON of `v`, without a final line end.
template <typename T>
base::Result<std::string> MarshalIndent(const T& v) {
  std::string out;
  Writer w(out, Writer::Style::kIndented);
  Codec<T>::Write(w, v);
  if (!w.ok()) return w.error();
  return out;
}

// Reads exactly one JSON value, with nothing but white space around it, into
// `out`. Reading fills in what the input names and leaves the rest as it was;
// on failure `out` is left partly read, so decode into a fresh value.
template <typename T>
base::Result<void> Unmarshal(std::string_view data, T& out, DecodeOptions opts = {}) {
  Reader r(data);
  r.SetRejectUnknownFields(opts.reject_unknown_fields);
  Codec<T>::Read(r, out);
  if (!r.Finish()) return r.error();
  return {};
}

// Like Unmarshal, but reads only the first JSON value of `data` and ignores
// whatever follows it.
template <typename T>
base::Result<void> DecodeFirst(std::string_view data, T& out, DecodeOptions opts = {}) {
  Reader r(data);
  r.SetRejectUnknownFields(opts.reject_unknown_fields);
  Codec<T>::Read(r, out);
  if (!r.ok()) return r.error();
  return {};
}

// Checks that `data` is exactly one valid JSON value.
base::Result<void> Validate(std::string_view data);

}  // namespace json
