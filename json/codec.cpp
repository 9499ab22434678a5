#include "json/codec.h"

#include <cmath>
#include <cstdlib>

#include "base/encoding.h"
#include "base/utf8.h"
#include "json/json.h"

namespace json {
namespace detail {

namespace {

// Upper-case fold of one character as the key matching sees it: ASCII
// letters, plus the few non-ASCII letters whose fold is an ASCII letter
// (long s, Kelvin sign, dotless i, dotted capital I).
uint32_t foldCodePoint(uint32_t r) {
  if (r >= 'a' && r <= 'z') return r - ('a' - 'A');
  switch (r) {
    case 0x017F: return 'S';
    case 0x212A: return 'K';
    case 0x0131:
    case 0x0130: return 'I';
    default: return r;
  }
}

}  // namespace

bool EqualFoldKey(std::string_view json_key, std::string_view field_name) {
  size_t i = 0, j = 0;
  while (i < json_key.size() && j < field_name.size()) {
    base::DecodedCodePoint r = base::DecodeCodePoint(json_key.substr(i));
    if (foldCodePoint(r.code_point) != foldCodePoint(static_cast<unsigned char>(field_name[j]))) return false;
    i += r.size;
    ++j;
  }
  return i == json_key.size() && j == field_name.size();
}

void ReadDouble(Reader& r, double& v) {
  Kind k = r.Peek();
  if (k == Kind::kNull) {
    r.ReadNull();
    return;
  }
  if (k != Kind::kNumber) {
    if (r.ok()) r.FailType(k, "float64");
    return;
  }
  std::string_view lit;
  if (!r.ReadNumber(lit)) return;
  double parsed = 0;
  auto res = std::from_chars(lit.data(), lit.data() + lit.size(), parsed);
  if (res.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero or a subnormal; only overflow is an error.
    parsed = std::strtod(std::string(lit).c_str(), nullptr);
    res.ec = std::errc();
  }
  if (res.ec != std::errc() || !std::isfinite(parsed)) {
    r.Fail(NumberMismatch(lit, "float64"));
    return;
  }
  v = parsed;
}

}  // namespace detail

void Codec<std::vector<uint8_t>>::Write(Writer& w, const std::vector<uint8_t>& v) { w.String(base::Base64Encode(v)); }

void Codec<std::vector<uint8_t>>::Read(Reader& r, std::vector<uint8_t>& v) {
  Kind k = r.Peek();
  if (k == Kind::kNull) {
    r.ReadNull();
    v.clear();
    return;
  }
  if (k != Kind::kString) {
    if (r.ok()) r.FailType(k, "bytes");
    return;
  }
  std::string_view text;
  if (!r.ReadString(text)) return;
  auto decoded = base::Base64Decode(text);
  if (!decoded.has_value()) {
    r.Fail(std::move(decoded).error());
    return;
  }
  v = std::move(*decoded);
}

base::Result<void> Validate(std::string_view data) {
  Reader r(data);
  r.SkipValue();
  if (!r.Finish()) return r.error();
  return {};
}

}  // namespace json
