/*
 * Builds JSON text by appending straight to the caller's string, which must outlive the Writer.
 * Commas and line breaks come from a stack with one item count per open container: BeforeValue
 * handles them for array elements and Key for object members, and a flag set by Key keeps the
 * value after it from being separated again. Calls must be properly nested, and each member's
 * value must follow its Key.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>

#include "base/format.h"
#include "base/utf8.h"

namespace json {

namespace {

// Marks the ASCII bytes copied unchanged, including 0x7f. Bytes from 0x80 up are false, which
// sends them to the UTF-8 check.
struct safeTable {
  bool safe[256];
  constexpr safeTable() : safe() {
    for (int c = 0x20; c < 0x80; ++c) safe[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  }
};
constexpr safeTable kSafe;
constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0, n = s.size();
  while (i < n) {
    size_t run = i;
    while (i < n && kSafe.safe[static_cast<unsigned char>(s[i])]) ++i;
    out.append(s.data() + run, i - run);
    if (i >= n) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
      }
      ++i;
      continue;
    }
    base::DecodedCodePoint r = base::DecodeCodePoint(s.substr(i));
    // Size 1 marks a malformed byte. A real U+FFFD in the text is three bytes long and is copied
    // as it is.
    if (r.code_point == base::kCodePointError && r.size == 1) {
      out += "\\ufffd";
    } else if (r.code_point == 0x2028 || r.code_point == 0x2029) {
      out += r.code_point == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.data() + i, r.size);
    }
    i += r.size;
  }
  out += '"';
}

void Writer::NewLine(size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

void Writer::BeforeValue() {
  // Key has already written the comma and counted the member, so its value adds neither.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value has no container and so no separator.
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_ += ',';
  if (style_ == Style::kIndented) NewLine(counts_.size());
}

void Writer::BeginObject() {
  BeforeValue();
  out_ += '{';
  counts_.push_back(0);
}

// Needs an open object, because the count is read from the top of the stack.
void Writer::Key(std::string_view key) {
  if (counts_.back()++ > 0) out_ += ',';
  if (style_ == Style::kIndented) NewLine(counts_.size());
  AppendString(out_, key);
  out_ += style_ == Style::kIndented ? ": " : ":";
  after_key_ = true;
}

void Writer::EndObject() {
  bool had_items = counts_.back() > 0;
  counts_.pop_back();
  // The depth is taken after the pop, which lines the brace up with the line that opened it.
  // Without items there is no line break, so the result is {}.
  if (style_ == Style::kIndented && had_items) NewLine(counts_.size());
  out_ += '}';
}

void Writer::BeginArray() {
  BeforeValue();
  out_ += '[';
  counts_.push_back(0);
}

void Writer::EndArray() {
  bool had_items = counts_.back() > 0;
  counts_.pop_back();
  if (style_ == Style::kIndented && had_items) NewLine(counts_.size());
  out_ += ']';
}

void Writer::String(std::string_view s) {
  BeforeValue();
  AppendString(out_, s);
}

void Writer::Bool(bool b) {
  BeforeValue();
  out_ += b ? "true" : "false";
}

void Writer::Int(int64_t v) {
  BeforeValue();
  // Room enough for the longest value, 20 characters including the minus sign.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Writer::Uint(uint64_t v) {
  BeforeValue();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Writer::Double(double d) {
  BeforeValue();
  if (!std::isfinite(d)) {
    Fail(base::Errorf("json: unsupported value: %v", d));
    // The null keeps the output well formed, though ok() is false from here on.
    out_ += "null";
    return;
  }
  // Plain decimal unless the exponent is extreme, then e-notation with the
  // exponent's leading zero dropped (1e-07 -> 1e-7).
  double a = std::fabs(d);
  // Zero is excluded so that it prints as 0 and not in e-notation.
  bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  // The thresholds keep fixed notation short, at most 21 digits before the point, so it fits.
  char buf[64];
  auto res = exponent ? std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific)
                      : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  if (exponent) {
    size_t n = text.size();
    // Matches two-digit negative exponents that begin with 0, as in 1e-07. 1e-10 is left alone,
    // and positive exponents start at 21, so they have no leading zero.
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
      out_.append(text.substr(0, n - 2));
      out_ += text[n - 1];
      return;
    }
  }
  out_.append(text);
}

void Writer::Null() {
  BeforeValue();
  out_ += "null";
}

// The text is not checked, so malformed input makes the whole output malformed while ok() stays
// true.
void Writer::Raw(std::string_view json) {
  BeforeValue();
  out_.append(json);
}

}  // namespace json
