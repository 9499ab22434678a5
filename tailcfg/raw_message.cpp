#include "tailcfg/raw_message.h"

#include "base/format.h"
#include "json/json.h"

namespace json {

void Codec<tailcfg::RawMessage>::Write(Writer& w, const tailcfg::RawMessage& v) {
  if (v.IsZero()) {
    w.Null();
    return;
  }
  if (auto valid = Validate(v.Text()); !valid.has_value()) {
    w.Fail(base::Errorf("json: error calling MarshalJSON for type tailcfg.RawMessage: %w", valid.error()));
    w.Null();
    return;
  }
  w.Raw(v.Text());
}

void Codec<tailcfg::RawMessage>::Read(Reader& r, tailcfg::RawMessage& v) {
  std::string_view raw = r.SkipValue();
  if (!r.ok()) return;
  // The reader's span may run on over white space after a closing bracket;
  // no JSON value ends in white space, so trimming it keeps the value exact.
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\r' || raw.back() == '\t')) {
    raw.remove_suffix(1);
  }
  v = tailcfg::RawMessage(std::string(raw));
}

}  // namespace json
