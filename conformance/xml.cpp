#include "conformance/xml.h"

#include <charconv>
#include <cstdint>

#include "base/format.h"
#include "base/utf8.h"

namespace conformance {

std::string_view XMLElement::Attribute(std::string_view attribute) const {
  for (const auto& [key, value] : attributes) {
    if (key == attribute) return value;
  }
  return {};
}

bool XMLElement::HasAttribute(std::string_view attribute) const {
  for (const auto& [key, value] : attributes) {
    if (key == attribute) return true;
  }
  return false;
}

std::vector<const XMLElement*> XMLElement::Children(std::string_view child) const {
  std::vector<const XMLElement*> found;
  for (const XMLElement& c : children) {
    if (c.name == child) found.push_back(&c);
  }
  return found;
}

namespace {

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

class Parser {
 public:
  explicit Parser(std::string_view in) : in_(in) {}

  base::Result<XMLElement> Document() {
    TRY(Misc());
    if (!Starts("<")) return Fail("no root element");
    XMLElement root = TRY(Element(0));
    TRY(Misc());
    if (pos_ != in_.size()) return Fail("content after the root element");
    return root;
  }

 private:
  // The nesting GoogleTest and JUnit use is three deep; this bound only keeps
  // a hostile file from exhausting the stack.
  static constexpr int kDeepest = 64;

  base::Error Fail(std::string_view what) const { return base::Errorf("XML at byte %d: %s", pos_, what); }
  bool Starts(std::string_view s) const { return in_.substr(pos_).starts_with(s); }
  void Space() {
    while (pos_ < in_.size() && (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\r' || in_[pos_] == '\n')) {
      ++pos_;
    }
  }
  base::Result<void> SkipPast(std::string_view end, std::string_view what) {
    size_t at = in_.find(end, pos_);
    if (at == std::string_view::npos) return Fail(base::Format("unterminated %s", what));
    pos_ = at + end.size();
    return {};
  }
  // Declarations, processing instructions, comments and white space.
  base::Result<void> Misc() {
    for (;;) {
      Space();
      if (Starts("<?")) {
        TRY(SkipPast("?>", "processing instruction"));
      } else if (Starts("<!--")) {
        TRY(SkipPast("-->", "comment"));
      } else if (Starts("<!DOCTYPE")) {
        return Fail("document type declarations are not read");
      } else {
        return {};
      }
    }
  }
  std::string_view Name() {
    size_t from = pos_;
    while (pos_ < in_.size() && IsNameChar(in_[pos_])) ++pos_;
    return in_.substr(from, pos_ - from);
  }
  // Decodes text up to (not including) the first `stop` character.
  base::Result<std::string> Text(char stop) {
    std::string out;
    while (pos_ < in_.size() && in_[pos_] != stop) {
      char c = in_[pos_];
      if (c == '<') return Fail("'<' in an attribute value");
      if (c != '&') {
        out += c;
        ++pos_;
        continue;
      }
      size_t semi = in_.find(';', pos_);
      if (semi == std::string_view::npos || semi - pos_ > 12) return Fail("unterminated entity");
      std::string_view entity = in_.substr(pos_ + 1, semi - pos_ - 1);
      pos_ = semi + 1;
      if (entity == "lt") {
        out += '<';
      } else if (entity == "gt") {
        out += '>';
      } else if (entity == "amp") {
        out += '&';
      } else if (entity == "quot") {
        out += '"';
      } else if (entity == "apos") {
        out += '\'';
      } else if (entity.starts_with('#')) {
        std::string_view digits = entity.substr(1);
        int base = 10;
        if (digits.starts_with('x')) {
          digits.remove_prefix(1);
          base = 16;
        }
        uint32_t code = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, base);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || code == 0 ||
            code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
          return Fail(base::Format("bad character reference &%s;", entity));
        }
        base::AppendCodePoint(out, code);
      } else {
        return Fail(base::Format("unknown entity &%s;", entity));
      }
    }
    return out;
  }
  base::Result<XMLElement> Element(int depth) {
    if (depth >= kDeepest) return Fail("elements nested too deep");
    ++pos_;  // '<'
    XMLElement e;
    e.name = std::string(Name());
    if (e.name.empty()) return Fail("an element without a name");
    for (;;) {
      Space();
      if (Starts("/>")) {
        pos_ += 2;
        return e;
      }
      if (Starts(">")) {
        ++pos_;
        break;
      }
      std::string key(Name());
      if (key.empty()) return Fail(base::Format("unexpected character in <%s>", e.name));
      Space();
      if (!Starts("=")) return Fail(base::Format("attribute %s without a value", key));
      ++pos_;
      Space();
      if (pos_ >= in_.size() || (in_[pos_] != '"' && in_[pos_] != '\'')) {
        return Fail(base::Format("attribute %s without quotes", key));
      }
      char quote = in_[pos_++];
      std::string value = TRY(Text(quote));
      if (pos_ >= in_.size()) return Fail(base::Format("unterminated attribute %s", key));
      ++pos_;
      e.attributes.emplace_back(std::move(key), std::move(value));
    }
    for (;;) {
      if (pos_ >= in_.size()) return Fail(base::Format("unclosed element <%s>", e.name));
      if (Starts("</")) {
        pos_ += 2;
        std::string_view closing = Name();
        Space();
        if (closing != e.name || !Starts(">")) {
          return Fail(base::Format("</%s> closes <%s>", closing, e.name));
        }
        ++pos_;
        return e;
      }
      if (Starts("<![CDATA[")) {
        size_t from = pos_ + 9;
        TRY(SkipPast("]]>", "CDATA section"));
        e.text.append(in_.substr(from, pos_ - 3 - from));
      } else if (Starts("<!--")) {
        TRY(SkipPast("-->", "comment"));
      } else if (Starts("<?")) {
        TRY(SkipPast("?>", "processing instruction"));
      } else if (Starts("<")) {
        e.children.push_back(TRY(Element(depth + 1)));
      } else {
        size_t next = in_.find('<', pos_);
        if (next == std::string_view::npos) next = in_.size();
        Parser text(in_.substr(0, next));
        text.pos_ = pos_;
        e.text += TRY(text.Text('<'));
        pos_ = next;
      }
    }
  }

  std::string_view in_;
  size_t pos_ = 0;
};

}  // namespace

base::Result<XMLElement> ParseXML(std::string_view document) { return Parser(document).Document(); }

std::string EscapeXML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    base::DecodedCodePoint d = base::DecodeCodePoint(text);
    text.remove_prefix(d.size);
    switch (d.code_point) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default:
        // XML 1.0 holds no other control character, nor U+FFFE and U+FFFF.
        bool unfit = d.code_point < 0x20 || d.code_point == 0xFFFE || d.code_point == 0xFFFF;
        base::AppendCodePoint(out, unfit ? base::kCodePointError : d.code_point);
    }
  }
  return out;
}

}  // namespace conformance
