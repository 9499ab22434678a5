#include "netip/netip.h"

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "base/log.h"

namespace netip {
namespace {

// A parse failure without allocation: the reason, and optionally the rest of
// the input where it was found. A null reason means success.
struct failure {
  const char* reason = nullptr;
  std::string_view at;

  explicit operator bool() const { return reason != nullptr; }
};

base::Error addrError(std::string_view in, const failure& f) {
  if (!f.at.empty()) return base::Errorf("ParseAddr(%q): %s (at %q)", in, f.reason, f.at);
  return base::Errorf("ParseAddr(%q): %s", in, f.reason);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Dotted decimal into out[0..3].
failure parseIPv4Fields(std::string_view s, uint8_t* out) {
  int value = 0;
  int digits = 0;
  int field = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      if (digits == 1 && value == 0) return {"IPv4 field has octet with leading zero"};
      value = value * 10 + (c - '0');
      ++digits;
      if (value > 255) return {"IPv4 field has value >255"};
    } else if (c == '.') {
      if (digits == 0) return {"IPv4 field must have at least one digit", s.substr(i)};
      if (field == 3) return {"IPv4 address too long"};
      out[field++] = static_cast<uint8_t>(value);
      value = 0;
      digits = 0;
    } else if (c == '%') {
      return {"IPv4 addresses cannot have a zone"};
    } else {
      return {"unexpected character", s.substr(i)};
    }
  }
  if (field < 3) return {"IPv4 address too short"};
  if (digits == 0) return {"IPv4 field must have at least one digit"};
  out[3] = static_cast<uint8_t>(value);
  return {};
}

// RFC 4291 text (without zone) into ip.
failure parseIPv6Groups(std::string_view s, std::array<uint8_t, 16>& ip) {
  int ellipsis = -1;  // byte index where "::" stands
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return {};
  }
  int i = 0;
  while (i < 16) {
    size_t off = 0;
    uint32_t acc = 0;
    for (; off < s.size(); ++off) {
      int v = hexValue(s[off]);
      if (v < 0) break;
      if (off > 3) return {"IPv6 field has value >=2^16", s};
      acc = acc << 4 | static_cast<uint32_t>(v);
    }
    if (off == 0) return {"each colon-separated field must have at least one digit", s};
    if (off < s.size() && s[off] == '.') {
      if (ellipsis < 0 && i != 12) {
        return {"embedded IPv4 address must replace the final 2 fields of the address", s};
      }
      if (i + 4 > 16) return {"too many hex fields to fit an embedded IPv4 at the end of the address", s};
      if (failure f = parseIPv4Fields(s, ip.data() + i)) return f;
      s = {};
      i += 4;
      break;
    }
    ip[i] = static_cast<uint8_t>(acc >> 8);
    ip[i + 1] = static_cast<uint8_t>(acc);
    i += 2;
    s.remove_prefix(off);
    if (s.empty()) break;
    if (s[0] != ':') return {"unexpected character, want colon", s};
    if (s.size() == 1) return {"colon must be followed by more characters", s};
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return {"multiple :: in address", s};
      ellipsis = i;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  if (!s.empty()) return {"trailing garbage after address", s};
  if (i < 16) {
    if (ellipsis < 0) return {"address string too short"};
    int n = 16 - i;
    std::memmove(ip.data() + ellipsis + n, ip.data() + ellipsis, static_cast<size_t>(i - ellipsis));
    std::memset(ip.data() + ellipsis, 0, static_cast<size_t>(n));
  } else if (ellipsis >= 0) {
    return {"the :: must expand to at least one field of zeros"};
  }
  return {};
}

char* writeDecimal(char* p, unsigned v) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

char* writeIPv4(char* p, const uint8_t* b) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0) *p++ = '.';
    p = writeDecimal(p, b[i]);
  }
  return p;
}

char* writeHexGroup(char* p, unsigned v) {
  static constexpr char kHex[] = "0123456789abcdef";
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    unsigned d = (v >> shift) & 0xf;
    if (d != 0 || started || shift == 0) {
      *p++ = kHex[d];
      started = true;
    }
  }
  return p;
}

// RFC 5952: the longest run of two or more zero groups (the first when tied)
// becomes "::".
char* writeIPv6(char* p, const std::array<uint8_t, 16>& b) {
  auto group = [&](int i) { return static_cast<unsigned>(b[2 * i] << 8 | b[2 * i + 1]); };
  int zero_start = -1, zero_end = -1;
  for (int i = 0; i < 8; ++i) {
    int j = i;
    while (j < 8 && group(j) == 0) ++j;
    if (j - i >= 2 && j - i > zero_end - zero_start) {
      zero_start = i;
      zero_end = j;
    }
  }
  for (int i = 0; i < 8; ++i) {
    if (i == zero_start) {
      *p++ = ':';
      *p++ = ':';
      i = zero_end;
      if (i >= 8) break;
    } else if (i > 0) {
      *p++ = ':';
    }
    p = writeHexGroup(p, group(i));
  }
  return p;
}

constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

Addr Addr::From4(const std::array<uint8_t, 4>& bytes) {
  Addr a;
  std::copy(std::begin(kMappedPrefix), std::end(kMappedPrefix), a.bytes_.begin());
  std::copy(bytes.begin(), bytes.end(), a.bytes_.begin() + 12);
  a.kind_ = Kind::kV4;
  return a;
}

Addr Addr::From16(const std::array<uint8_t, 16>& bytes) {
  Addr a;
  a.bytes_ = bytes;
  a.kind_ = Kind::kV6;
  return a;
}

base::Result<Addr> Addr::Parse(std::string_view text) {
  for (char c : text) {
    if (c == '.') {
      std::array<uint8_t, 4> v4{};
      if (failure f = parseIPv4Fields(text, v4.data())) return addrError(text, f);
      return From4(v4);
    }
    if (c == ':') {
      std::string_view groups = text;
      std::string_view zone;
      if (size_t pct = text.find('%'); pct != std::string_view::npos) {
        groups = text.substr(0, pct);
        zone = text.substr(pct + 1);
        if (zone.empty()) return addrError(text, {"zone must be a non-empty string"});
      }
      Addr a;
      a.kind_ = Kind::kV6;
      if (failure f = parseIPv6Groups(groups, a.bytes_)) return addrError(text, f);
      a.zone_.assign(zone);
      return a;
    }
    if (c == '%') return addrError(text, {"missing IPv6 address"});
  }
  return addrError(text, {"unable to parse IP"});
}

bool Addr::Is4In6() const {
  return Is6() && std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), bytes_.begin());
}

bool Addr::IsLoopback() const {
  if (Is4() || Is4In6()) return bytes_[12] == 127;
  if (Is6()) return std::all_of(bytes_.begin(), bytes_.end() - 1, [](uint8_t b) { return b == 0; }) && bytes_[15] == 1;
  return false;
}

int Addr::BitLen() const {
  switch (kind_) {
    case Kind::kV4: return 32;
    case Kind::kV6: return 128;
    case Kind::kZero: break;
  }
  return 0;
}

Addr Addr::WithZone(std::string_view zone) const {
  Addr a = *this;
  if (Is6()) a.zone_.assign(zone);
  return a;
}

Addr Addr::Unmap() const {
  if (!Is4In6()) return *this;
  Addr a;
  a.bytes_ = bytes_;
  a.kind_ = Kind::kV4;
  return a;
}

std::array<uint8_t, 4> Addr::As4() const {
  if (!Is4() && !Is4In6()) base::Fatal(base::Format("As4 called on IP address %q", String()));
  return {bytes_[12], bytes_[13], bytes_[14], bytes_[15]};
}

std::string Addr::String() const {
  std::string s;
  AppendText(s);
  return s;
}

void Addr::AppendText(std::string& out) const {
  char buf[48];
  char* p = buf;
  switch (kind_) {
    case Kind::kZero: return;
    case Kind::kV4: p = writeIPv4(p, bytes_.data() + 12); break;
    case Kind::kV6:
      if (Is4In6()) {
        std::memcpy(p, "::ffff:", 7);
        p = writeIPv4(p + 7, bytes_.data() + 12);
      } else {
        p = writeIPv6(p, bytes_);
      }
      break;
  }
  out.append(buf, static_cast<size_t>(p - buf));
  if (!zone_.empty()) {
    out.push_back('%');
    out.append(zone_);
  }
}

base::Result<void> Addr::UnmarshalText(std::string_view text) {
  if (text.empty()) {
    *this = Addr();
    return {};
  }
  *this = TRY(Parse(text));
  return {};
}

std::strong_ordering operator<=>(const Addr& a, const Addr& b) {
  if (auto c = a.kind_ <=> b.kind_; c != 0) return c;
  if (auto c = a.bytes_ <=> b.bytes_; c != 0) return c;
  return a.zone_.compare(b.zone_) <=> 0;
}

Prefix::Prefix(netip::Addr addr, int bits) {
  if (!addr.IsValid() || bits < 0 || bits > addr.BitLen()) return;
  addr_ = addr.WithZone("");
  bits_ = static_cast<int16_t>(bits);
}

base::Result<Prefix> Prefix::Parse(std::string_view text) {
  auto fail = [text](std::string_view reason) { return base::Errorf("ParsePrefix(%q): %s", text, reason); };
  size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return fail("no '/'");
  auto addr = netip::Addr::Parse(text.substr(0, slash));
  if (!addr) return fail(addr.error().Message());
  if (!addr->Zone().empty()) return fail("IPv6 zones cannot be present in a prefix");

  std::string_view digits = text.substr(slash + 1);
  // Plain decimal only: no sign, no leading zero.
  bool decimal = !digits.empty() && !(digits.size() > 1 && digits[0] == '0');
  int bits = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      decimal = false;
      break;
    }
    bits = std::min(bits * 10 + (c - '0'), 1000);  // anything past 128 is out of range alike
  }
  if (!decimal) return fail(base::Format("bad bits after slash: %q", digits));
  if (bits > addr->BitLen()) return fail("prefix length out of range");
  return Prefix(*addr, bits);
}

Prefix Prefix::Masked() const {
  if (!IsValid()) return {};
  std::array<uint8_t, 16> b = addr_.As16();
  int host_from = bits_ + (addr_.Is4() ? 96 : 0);
  for (int i = 0; i < 16; ++i) {
    int keep = std::clamp(host_from - 8 * i, 0, 8);
    b[i] &= static_cast<uint8_t>(0xff00 >> keep);
  }
  netip::Addr masked = netip::Addr::From16(b);
  if (addr_.Is4()) masked = masked.Unmap();
  return Prefix(masked, bits_);
}

bool Prefix::Contains(const netip::Addr& addr) const {
  if (!IsValid() || !addr.Zone().empty() || addr.BitLen() != addr_.BitLen()) return false;
  const auto& a = addr.As16();
  const auto& p = addr_.As16();
  int bits = bits_ + (addr_.Is4() ? 96 : 0);
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    uint8_t mask = static_cast<uint8_t>(0xff00 >> std::min(bits, 8));
    if ((a[i] & mask) != (p[i] & mask)) return false;
  }
  return true;
}

std::string Prefix::String() const {
  std::string s;
  AppendText(s);
  return s;
}

void Prefix::AppendText(std::string& out) const {
  if (!IsValid()) return;
  addr_.AppendText(out);
  char buf[4];
  buf[0] = '/';
  char* end = writeDecimal(buf + 1, static_cast<unsigned>(bits_));
  out.append(buf, static_cast<size_t>(end - buf));
}

base::Result<void> Prefix::UnmarshalText(std::string_view text) {
  if (text.empty()) {
    *this = Prefix();
    return {};
  }
  *this = TRY(Parse(text));
  return {};
}

base::Result<AddrPort> AddrPort::Parse(std::string_view text) {
  auto fail = [text](std::string_view reason) { return base::Errorf("ParseAddrPort(%q): %s", text, reason); };
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return fail("not an ip:port");
  std::string_view host = text.substr(0, colon);
  std::string_view digits = text.substr(colon + 1);
  if (host.empty()) return fail("no IP");
  if (digits.empty()) return fail("no port");
  bool bracketed = host.front() == '[';
  if (bracketed) {
    if (host.size() < 2 || host.back() != ']') return fail("missing ]");
    host = host.substr(1, host.size() - 2);
  }

  uint32_t port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail(base::Format("bad port %q", digits));
    port = port * 10 + static_cast<uint32_t>(c - '0');
    if (port > 0xffff) return fail(base::Format("port %q out of range", digits));
  }

  auto addr = netip::Addr::Parse(host);
  if (!addr) return fail(addr.error().Message());
  if (bracketed && addr->Is4()) return fail("square brackets can only be used with IPv6 addresses");
  if (!bracketed && addr->Is6()) return fail("IPv6 addresses must be surrounded by square brackets");
  return AddrPort(std::move(*addr), static_cast<uint16_t>(port));
}

std::string AddrPort::String() const {
  std::string s;
  AppendText(s);
  return s;
}

void AddrPort::AppendText(std::string& out) const {
  if (!IsValid()) return;
  if (addr_.Is6()) out.push_back('[');
  addr_.AppendText(out);
  char buf[8];
  char* p = buf;
  if (addr_.Is6()) *p++ = ']';
  *p++ = ':';
  p = writeDecimal(p, port_);
  out.append(buf, static_cast<size_t>(p - buf));
}

base::Result<void> AddrPort::UnmarshalText(std::string_view text) {
  if (text.empty()) {
    *this = AddrPort();
    return {};
  }
  *this = TRY(Parse(text));
  return {};
}

}  // namespace netip
