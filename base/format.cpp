/*
 * Expands a printf-like format into text, and for errors also finds the cause. FormatArg has
 * turned each argument into text beforehand, so a single loop serves both entry points: it takes
 * one argument per verb, in order, and sends %q through Quote. The error path passes a slot for
 * the cause; plain formatting passes null.
 */
#include "base/format.h"

#include <cstdio>

#include "base/utf8.h"

namespace base {

FormatArg::FormatArg(double d) {
  char buf[64];
  // %g keeps six significant digits: 1234567.0 becomes 1.23457e+06.
  std::snprintf(buf, sizeof buf, "%g", d);
  text_ = buf;
}

namespace {

// What a quoted message may show as it is: not the controls, the C1 range,
// the soft hyphen, the line and paragraph separators, the byte-order mark nor
// the interlinear annotation marks; these are escaped.
bool isPrintable(uint32_t r) {
  if (r < 0x20 || r == 0x7f) return false;
  if (r >= 0x80 && r < 0xa0) return false;
  if (r == 0xad || r == 0x2028 || r == 0x2029 || r == 0xfeff) return false;
  if (r >= 0xfff9 && r <= 0xfffb) return false;
  return true;
}

void appendHexEscape(std::string& out, char kind, uint32_t v, int digits) {
  static const char kHex[] = "0123456789abcdef";
  out += '\\';
  out += kind;
  for (int i = digits - 1; i >= 0; --i) out += kHex[(v >> (4 * i)) & 0xf];
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    auto [r, n] = DecodeCodePoint(s.substr(i));
    if (n == 1 && r == kCodePointError) {
      // Escapes the raw input byte, not the decoded value, and moves on by one byte so that
      // decoding can resume at the next.
      appendHexEscape(out, 'x', static_cast<uint8_t>(s[i]), 2);
      i += 1;
      continue;
    }
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (isPrintable(r)) {
          out.append(s.substr(i, n));
        } else if (r < 0x80) {
          appendHexEscape(out, 'x', r, 2);
        } else if (r < 0x10000) {
          appendHexEscape(out, 'u', r, 4);
        } else {
          appendHexEscape(out, 'U', r, 8);
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

namespace {

std::string render(std::string_view format, std::initializer_list<FormatArg> args, const Error** cause) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A '%' that ends the format has no verb and is copied as it is.
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    char verb = format[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    // Too few arguments leave a mark in the text: "%s %d" with only "a" gives "a %!d(MISSING)".
    // Surplus arguments are ignored.
    if (next == args.end()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& arg = *next++;
    if (verb == 'q') {
      out += Quote(arg.Text());
    } else {
      // A %w whose argument is not an Error yields null here, so the slot stays free for a later
      // %w.
      if (verb == 'w' && cause != nullptr && *cause == nullptr) *cause = arg.AsError();
      out += arg.Text();
    }
  }
  return out;
}

}  // namespace

std::string FormatArgs(std::string_view format, std::initializer_list<FormatArg> args) {
  return render(format, args, nullptr);
}

Error ErrorfArgs(std::string_view format, std::initializer_list<FormatArg> args) {
  const Error* cause = nullptr;
  std::string text = render(format, args, &cause);
  if (cause != nullptr) return Error::Wrap(std::move(text), *cause);
  return Error(std::move(text));
}

}  // namespace base
