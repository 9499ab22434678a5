/*
 * Walks JSON text with a single cursor, p_, and hands out keys, strings and number literals on
 * request, checking syntax as it goes. Strings are handled in two passes: ScanString validates and
 * finds the end, then DecodeString either returns a view into the input or builds the repaired
 * text in a scratch buffer. Failing moves the cursor to the end of the input, so scanning loops
 * stop by themselves and later calls report failure. SkipValue checks a whole value without
 * decoding it, using its own stack of open containers in place of recursion.
 */
#include "json/reader.h"

#include <cstring>

#include "base/format.h"
#include "base/utf8.h"

namespace json {

namespace {

// Bytes a string body can hold without further thought: printable ASCII
// other than the quote and the backslash.
struct plainTable {
  // True for 0x20 to 0x7f except the quote and the backslash. Index it with an unsigned char:
  // where char is signed, bytes from 0x80 up would give a negative index.
  bool plain[256];
  constexpr plainTable() : plain() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  }
};
constexpr plainTable kPlain;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Needs four valid hex digits, since the -1 from hexDigit would spill into all bits. ScanString
// has checked them before DecodeString calls this. "0041" gives 4 << 4 | 1 = 0x41.
uint32_t hex4(const char* p) {
  return static_cast<uint32_t>(hexDigit(p[0]) << 12 | hexDigit(p[1]) << 8 | hexDigit(p[2]) << 4 | hexDigit(p[3]));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Shows one byte, not one character: a line feed appears as '\x0a', and a multi-byte character is
// described by its first byte.
std::string describeByte(char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  auto b = static_cast<unsigned char>(c);
  if (b >= 0x20 && b < 0x7f) return std::string("'") + c + "'";
  return base::Format("'\\x%s'", std::string(1, "0123456789abcdef"[b >> 4]) + "0123456789abcdef"[b & 15]);
}

}  // namespace

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::kObject: return "object";
    case Kind::kArray: return "array";
    case Kind::kString: return "string";
    case Kind::kNumber: return "number";
    case Kind::kTrue:
    case Kind::kFalse: return "bool";
    case Kind::kNull: return "null";
    case Kind::kInvalid: break;
  }
  return "invalid value";
}

// The first error wins because later ones are often just consequences of it. Moving the cursor to
// the end also means Offset() no longer tells where the failure happened.
void Reader::Fail(base::Error e) {
  if (!error_) error_.emplace(std::move(e));
  p_ = end_;
}

base::Error TypeMismatch(std::string_view value, std::string_view type) {
  return base::Errorf("json: cannot decode %s into %s", value, type);
}

base::Error NumberMismatch(std::string_view literal, std::string_view type) {
  return TypeMismatch(base::Format("number %s", literal), type);
}

void Reader::FailType(Kind got, std::string_view type) { Fail(TypeMismatch(KindName(got), type)); }

// The cursor picks the message, so callers must first place p_ on the offending byte, or at end_
// when the input is cut short. After an earlier failure p_ already stands at the end and would
// describe the wrong thing, hence the early return.
void Reader::FailSyntax(const char* context) {
  if (error_) return;
  if (p_ >= end_) {
    Fail(base::Error("unexpected end of JSON input"));
  } else {
    Fail(base::Errorf("invalid character %s %s", describeByte(*p_), context));
  }
}

bool Reader::Expect(char c, const char* context) {
  SkipSpace();
  if (p_ < end_ && *p_ == c) {
    ++p_;
    return true;
  }
  FailSyntax(context);
  return false;
}

// Consumes white space but not the value itself, so it may be called repeatedly. The first byte
// alone decides: "nope" is reported as kNull here and fails later in ScanLiteral.
Kind Reader::Peek() {
  if (!ok()) return Kind::kInvalid;
  SkipSpace();
  if (p_ < end_) {
    switch (*p_) {
      case '{': return Kind::kObject;
      case '[': return Kind::kArray;
      case '"': return Kind::kString;
      case 't': return Kind::kTrue;
      case 'f': return Kind::kFalse;
      case 'n': return Kind::kNull;
      case '-': return Kind::kNumber;
      default:
        if (isDigit(*p_)) return Kind::kNumber;
    }
  }
  FailSyntax("looking for beginning of value");
  return Kind::kInvalid;
}

bool Reader::BeginObject() {
  if (!ok() || !Expect('{', "looking for beginning of object")) return false;
  first_ = true;
  return true;
}

bool Reader::NextMember(std::string_view& key) {
  if (!ok()) return false;
  SkipSpace();
  if (p_ < end_ && *p_ == '}') {
    // One flag serves all nesting levels because closing a container clears it. In [[],1] the
    // inner array sets it and its ']' resets it, so the outer array then demands a comma before 1.
    first_ = false;
    ++p_;
    return false;
  }
  if (first_) {
    first_ = false;
  } else {
    if (p_ >= end_ || *p_ != ',') {
      FailSyntax("after object key:value pair");
      return false;
    }
    ++p_;
    SkipSpace();
  }
  // After a comma a closing brace is not accepted, which rejects {"a":1,} here.
  if (p_ >= end_ || *p_ != '"') {
    FailSyntax("looking for beginning of object key string");
    return false;
  }
  const char* start = p_;
  bool needs_copy = false;
  if (!ScanString(needs_copy)) return false;
  // Keys have a scratch buffer of their own, so reading a string value does not overwrite a key
  // the caller still holds. The range passed leaves out both quotes.
  if (!DecodeString(start + 1, p_ - 1, needs_copy, key_scratch_, key)) return false;
  if (!Expect(':', "after object key")) return false;
  return true;
}

bool Reader::BeginArray() {
  if (!ok() || !Expect('[', "looking for beginning of array")) return false;
  first_ = true;
  return true;
}

// True means that a value is due, not that one is there. For [1,] it returns true after the comma,
// and the error comes when the caller tries to read a value and meets ']'.
bool Reader::NextElement() {
  if (!ok()) return false;
  SkipSpace();
  if (p_ < end_ && *p_ == ']') {
    first_ = false;
    ++p_;
    return false;
  }
  if (first_) {
    first_ = false;
    return true;
  }
  if (p_ >= end_ || *p_ != ',') {
    FailSyntax("after array element");
    return false;
  }
  ++p_;
  return true;
}

// Runs of plain bytes are passed over in the inner loop, and each byte that stops it is handled as
// a closing quote, an escape, a control character or non-ASCII. On success p_ stands just past the
// closing quote.
bool Reader::ScanString(bool& needs_copy) {
  ++p_;  // opening quote
  for (;;) {
    while (p_ < end_ && kPlain.plain[static_cast<unsigned char>(*p_)]) ++p_;
    if (p_ >= end_) {
      FailSyntax("in string literal");
      return false;
    }
    auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      return true;
    }
    if (c == '\\') {
      needs_copy = true;
      if (p_ + 1 >= end_) {
        // The input ends within the escape. Moving to end_ makes the message say so, instead of
        // blaming the backslash.
        p_ = end_;
        FailSyntax("in string escape code");
        return false;
      }
      char e = p_[1];
      if (e == 'u') {
        // A full escape takes six bytes: the backslash, the 'u' and four digits.
        if (end_ - p_ < 6) {
          p_ = end_;
          FailSyntax("in \\u hexadecimal character escape");
          return false;
        }
        for (int i = 2; i < 6; ++i) {
          if (hexDigit(p_[i]) < 0) {
            // Points at the first bad digit so that the message names it.
            p_ += i;
            FailSyntax("in \\u hexadecimal character escape");
            return false;
          }
        }
        p_ += 6;
        continue;
      }
      // strchr also matches the terminating NUL of its search string, so a zero byte after the
      // backslash must be excluded separately.
      if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0') {
        ++p_;
        FailSyntax("in string escape code");
        return false;
      }
      p_ += 2;
      continue;
    }
    if (c < 0x20) {
      FailSyntax("in string literal");
      return false;
    }
    // Non-ASCII: valid UTF-8 can stay as it is; anything else is repaired.
    base::DecodedCodePoint r = base::DecodeCodePoint(std::string_view(p_, static_cast<size_t>(end_ - p_)));
    // The size tells a malformed byte from a genuine U+FFFD in the input: both give the same code
    // point, but the genuine one takes three bytes and needs no repair.
    if (r.code_point == base::kCodePointError && r.size == 1) needs_copy = true;
    p_ += r.size;
  }
}

// Relies on ScanString having accepted the same range, so escapes are read without bounds checks.
// Without a copy, `out` points into the input and lives as long as it does; otherwise it points
// into `scratch` and holds until that buffer is next reused.
bool Reader::DecodeString(const char* from, const char* to, bool needs_copy, std::string& scratch,
                          std::string_view& out) {
  if (!needs_copy) {
    out = std::string_view(from, static_cast<size_t>(to - from));
    return true;
  }
  scratch.clear();
  const char* p = from;
  while (p < to) {
    const char* run = p;
    while (p < to && kPlain.plain[static_cast<unsigned char>(*p)]) ++p;
    scratch.append(run, static_cast<size_t>(p - run));
    if (p >= to) break;
    if (*p == '\\') {
      char e = p[1];
      p += 2;
      switch (e) {
        case 'b': scratch += '\b'; break;
        case 'f': scratch += '\f'; break;
        case 'n': scratch += '\n'; break;
        case 'r': scratch += '\r'; break;
        case 't': scratch += '\t'; break;
        case 'u': {
          uint32_t r = hex4(p);
          p += 4;
          if (r >= 0xD800 && r < 0xDC00) {
            if (to - p >= 6 && p[0] == '\\' && p[1] == 'u') {
              uint32_t low = hex4(p + 2);
              if (low >= 0xDC00 && low < 0xE000) {
                // Each half carries ten bits. For d83d and de00: 0x10000 + (0x3d << 10) + 0x200 =
                // 0x1f600.
                r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
                p += 6;
              } else {
                r = base::kCodePointError;
              }
            } else {
              r = base::kCodePointError;
            }
          } else if (r >= 0xDC00 && r < 0xE000) {
            r = base::kCodePointError;
          }
          base::AppendCodePoint(scratch, r);
          break;
        }
        default: scratch += e; break;  // quote, backslash, slash
      }
      continue;
    }
    base::DecodedCodePoint r = base::DecodeCodePoint(std::string_view(p, static_cast<size_t>(to - p)));
    if (r.code_point == base::kCodePointError && r.size == 1) {
      base::AppendCodePoint(scratch, base::kCodePointError);
    } else {
      scratch.append(p, r.size);
    }
    p += r.size;
  }
  out = scratch;
  return true;
}

bool Reader::ReadString(std::string_view& out) {
  if (!ok()) return false;
  SkipSpace();
  if (p_ >= end_ || *p_ != '"') {
    FailSyntax("looking for beginning of string");
    return false;
  }
  const char* start = p_;
  bool needs_copy = false;
  if (!ScanString(needs_copy)) return false;
  return DecodeString(start + 1, p_ - 1, needs_copy, string_scratch_, out);
}

// Moves past the matching part even on failure, so the message names the first wrong byte: "nul}"
// reports '}'. What follows the word is not checked here; in "truex" the 'x' is left for the next
// call to reject.
bool Reader::ScanLiteral(std::string_view word) {
  size_t n = 0;
  while (n < word.size() && p_ + n < end_ && p_[n] == word[n]) ++n;
  if (n == word.size()) {
    p_ += n;
    return true;
  }
  p_ += n;
  FailSyntax(n == 0 ? "looking for beginning of value" : "in literal");
  return false;
}

bool Reader::ReadBool(bool& out) {
  Kind k = Peek();
  if (k == Kind::kTrue && ScanLiteral("true")) {
    out = true;
    return true;
  }
  if (k == Kind::kFalse && ScanLiteral("false")) {
    out = false;
    return true;
  }
  if (ok()) FailSyntax("looking for a boolean");
  return false;
}

bool Reader::ReadNull() {
  if (Peek() != Kind::kNull) {
    if (ok()) FailSyntax("looking for null");
    return false;
  }
  return ScanLiteral("null");
}

// Checks the grammar only and converts nothing, so range is the caller's concern. A leading zero
// ends the integer part: from "01" it takes "0", and the "1" fails later as an unexpected byte. A
// point or an exponent sign must be followed by at least one digit.
bool Reader::ScanNumber() {
  const char* p = p_;
  if (p < end_ && *p == '-') ++p;
  if (p < end_ && *p == '0') {
    ++p;
  } else if (p < end_ && *p >= '1' && *p <= '9') {
    while (p < end_ && isDigit(*p)) ++p;
  } else {
    p_ = p;
    FailSyntax("in numeric literal");
    return false;
  }
  if (p < end_ && *p == '.') {
    ++p;
    if (p >= end_ || !isDigit(*p)) {
      p_ = p;
      FailSyntax("after decimal point in numeric literal");
      return false;
    }
    while (p < end_ && isDigit(*p)) ++p;
  }
  if (p < end_ && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end_ && (*p == '+' || *p == '-')) ++p;
    if (p >= end_ || !isDigit(*p)) {
      p_ = p;
      FailSyntax("in exponent of numeric literal");
      return false;
    }
    while (p < end_ && isDigit(*p)) ++p;
  }
  p_ = p;
  return true;
}

bool Reader::ReadNumber(std::string_view& literal) {
  if (Peek() != Kind::kNumber) {
    if (ok()) FailSyntax("looking for a number");
    return false;
  }
  const char* start = p_;
  if (!ScanNumber()) return false;
  // A view into the input, so it stays valid after further reads.
  literal = std::string_view(start, static_cast<size_t>(p_ - start));
  return true;
}

std::string_view Reader::SkipValue() {
  if (!ok()) return {};
  SkipSpace();
  const char* start = p_;
  // Iterative, so deep nesting cannot exhaust the stack.
  std::string open;
  // True while a value must come next, false once one has just ended. The two states keep a
  // closing bracket from being accepted right after a comma.
  bool expect_value = true;
  for (;;) {
    if (!ok()) return {};
    SkipSpace();
    if (expect_value) {
      switch (Peek()) {
        case Kind::kObject:
          ++p_;
          SkipSpace();
          // An empty object is finished on the spot and not pushed, so its brace is no longer an
          // option once a key is required.
          if (p_ < end_ && *p_ == '}') {
            ++p_;
            expect_value = false;
            break;
          }
          open += '{';
          if (p_ >= end_ || *p_ != '"') {
            FailSyntax("looking for beginning of object key string");
            return {};
          }
          {
            // The key and its colon are consumed here, so the next round starts at the member's
            // value. Whether the key needs unescaping is irrelevant, as its text is not returned.
            bool unused = false;
            if (!ScanString(unused) || !Expect(':', "after object key")) return {};
          }
          continue;
        case Kind::kArray:
          ++p_;
          SkipSpace();
          if (p_ < end_ && *p_ == ']') {
            ++p_;
            expect_value = false;
            break;
          }
          open += '[';
          continue;
        case Kind::kString: {
          bool unused = false;
          if (!ScanString(unused)) return {};
          expect_value = false;
          break;
        }
        case Kind::kNumber:
          if (!ScanNumber()) return {};
          expect_value = false;
          break;
        case Kind::kTrue:
          if (!ScanLiteral("true")) return {};
          expect_value = false;
          break;
        case Kind::kFalse:
          if (!ScanLiteral("false")) return {};
          expect_value = false;
          break;
        case Kind::kNull:
          if (!ScanLiteral("null")) return {};
          expect_value = false;
          break;
        // Peek has already recorded the error.
        case Kind::kInvalid: return {};
      }
    }
    // A value just ended: close containers or move to the next element.
    if (open.empty()) break;
    SkipSpace();
    // The innermost open container decides which closer is legal, so [1} fails here.
    char closer = open.back() == '{' ? '}' : ']';
    if (p_ < end_ && *p_ == closer) {
      ++p_;
      open.pop_back();
      if (open.empty()) break;
      // A closed container is itself a finished value, so expect_value stays false and the next
      // round looks at its parent. For [[1]] the first ']' leaves one '[' open and the second ends
      // the loop.
      continue;
    }
    if (p_ < end_ && *p_ == ',') {
      ++p_;
      expect_value = true;
      if (open.back() == '{') {
        SkipSpace();
        if (p_ >= end_ || *p_ != '"') {
          FailSyntax("looking for beginning of object key string");
          return {};
        }
        bool unused = false;
        if (!ScanString(unused) || !Expect(':', "after object key")) return {};
      }
      continue;
    }
    FailSyntax(closer == '}' ? "after object key:value pair" : "after array element");
    return {};
  }
  return std::string_view(start, static_cast<size_t>(p_ - start));
}

bool Reader::Finish() {
  if (!ok()) return false;
  SkipSpace();
  if (p_ != end_) {
    FailSyntax("after top-level value");
    return false;
  }
  return true;
}

}  // namespace json
