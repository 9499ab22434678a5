// Feeds arbitrary bytes through the JSON reader: the validating skip, and a
// walk that unescapes every key and string and reads every number.
#include <cstddef>
#include <cstdint>
#include <string>

#include "json/json.h"

namespace {

void Walk(json::Reader& r, int depth) {
  switch (r.Peek()) {
    case json::Kind::kObject: {
      if (depth > 64) {
        r.SkipValue();
        return;
      }
      r.BeginObject();
      std::string_view key;
      while (r.NextMember(key)) Walk(r, depth + 1);
      return;
    }
    case json::Kind::kArray:
      if (depth > 64) {
        r.SkipValue();
        return;
      }
      r.BeginArray();
      while (r.NextElement()) Walk(r, depth + 1);
      return;
    case json::Kind::kString: {
      std::string_view s;
      r.ReadString(s);
      return;
    }
    case json::Kind::kNumber: {
      std::string_view literal;
      if (!r.ReadNumber(literal)) return;
      double d = 0;
      (void)json::Unmarshal(literal, d);  // range failures are no syntax errors
      int64_t i = 0;
      (void)json::Unmarshal(literal, i);
      return;
    }
    case json::Kind::kTrue:
    case json::Kind::kFalse: {
      bool b = false;
      r.ReadBool(b);
      return;
    }
    case json::Kind::kNull: r.ReadNull(); return;
    case json::Kind::kInvalid: return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  bool valid = json::Validate(input).has_value();
  json::Reader r(input);
  Walk(r, 0);
  bool walked = r.Finish();
  if (valid != walked) __builtin_trap();  // the two paths must agree on validity
  if (valid) {
    std::string out;
    json::AppendString(out, input);
  }
  return 0;
}
