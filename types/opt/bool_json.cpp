#include "types/opt/bool_json.h"

namespace json {

void Codec<opt::Bool>::Write(Writer& w, const opt::Bool& v) {
  const std::string& text = v.Text();
  if (text.empty() || text == "unset") {
    w.Null();
  } else if (text == "true" || text == "false") {
    w.Bool(text == "true");
  } else {
    w.Fail(base::Errorf("json: error calling MarshalJSON for type opt.Bool: %w",
                        base::Errorf("invalid opt.Bool value %q", text)));
    w.Null();
  }
}

void Codec<opt::Bool>::Read(Reader& r, opt::Bool& v) {
  switch (r.Peek()) {
    case Kind::kNull:
      if (r.ReadNull()) v = opt::Bool::Unset();
      return;
    case Kind::kTrue:
    case Kind::kFalse: {
      bool b = false;
      if (r.ReadBool(b)) v = opt::Bool::Of(b);
      return;
    }
    case Kind::kInvalid: return;
    default: {
      std::string_view raw = r.SkipValue();
      if (r.ok()) r.Fail(base::Errorf("invalid opt.Bool value %q", raw));
    }
  }
}

}  // namespace json
