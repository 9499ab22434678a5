/*
 * Splits a JSON object into members of raw text and puts such members back together as one compact
 * document. Parsing copies each value unread, so members that a caller does not know survive an
 * edit. Encoding walks the map, whose order gives the sorted names, and checks and compacts each
 * value on the way.
 */
#include "internal/migration/raw_object.h"

#include "json/json.h"
#include "json/reader.h"
#include "json/writer.h"

namespace migration {

base::Result<RawObject> ParseRawObject(std::string_view doc) {
  json::Reader r(doc);
  json::Kind kind = r.Peek();
  if (kind != json::Kind::kObject) {
    if (r.ok()) r.FailType(kind, "map");
    return r.error();
  }
  RawObject object;
  r.BeginObject();
  std::string_view key;
  while (r.NextMember(key)) {
    // Copied before the reader moves on, since `key` is only a view.
    std::string name(key);
    std::string_view value = r.SkipValue();
    if (!r.ok()) break;
    object.insert_or_assign(std::move(name), std::string(value));
  }
  if (!r.Finish()) return r.error();
  return object;
}

std::string CompactRaw(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  bool in_string = false;
  bool escaped = false;
  for (char c : raw) {
    if (!in_string) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      if (c == '"') in_string = true;
      out += c;
      continue;
    }
    // After a backslash one character is copied unexamined, so `\"` does not end the string.
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '"') {
      in_string = false;
    } else if (c == '<') {
      out += "\\u003c";
      continue;
    } else if (c == '>') {
      out += "\\u003e";
      continue;
    } else if (c == '&') {
      out += "\\u0026";
      continue;
    }
    out += c;
  }
  return out;
}

base::Result<std::string> EncodeRawObject(const RawObject& object) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  for (const auto& [name, value] : object) {
    // A value that is not one JSON value would break the whole document.
    TRY(json::Validate(value));
    w.Key(name);
    // Compacting must follow the check: it would turn `1 2` into `12`, a valid number.
    w.Raw(CompactRaw(value));
  }
  w.EndObject();
  if (!w.ok()) return w.error();
  return out;
}

}  // namespace migration
