#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace netip {

// An IP address: the zero value (invalid), an IPv4 address, or an IPv6
// address with an optional zone. Its text form is dotted decimal for IPv4 and
// the RFC 5952 form for IPv6 (IPv4-mapped addresses in mixed notation), with
// "%zone" appended when there is a zone; the zero Addr is "".
class Addr {
 public:
  Addr() = default;
  static Addr From4(const std::array<uint8_t, 4>& bytes);
  // Always an IPv6 address, even for an IPv4-mapped one.
  static Addr From16(const std::array<uint8_t, 16>& bytes);

  // Accepts dotted decimal IPv4 (four parts 0-255, no leading zeros) and every
  // RFC 4291 form of IPv6, optionally followed by "%zone".
  static base::Result<Addr> Parse(std::string_view text);

  bool IsValid() const { return kind_ != Kind::kZero; }
  bool Is4() const { return kind_ == Kind::kV4; }
  bool Is6() const { return kind_ == Kind::kV6; }
  // An IPv6 address of the form ::ffff:a.b.c.d.
  bool Is4In6() const;
  // 127.0.0.0/8 (also IPv4-mapped) and ::1.
  bool IsLoopback() const;
  // 0, 32 or 128.
  int BitLen() const;
  // Empty unless an IPv6 address with a zone.
  const std::string& Zone() const { return zone_; }

  // The same address with `zone`; an empty zone removes it. IPv4 and the zero
  // Addr have no zone and are returned unchanged.
  Addr WithZone(std::string_view zone) const;
  // The IPv4 address for an IPv4-mapped IPv6 address (its zone dropped);
  // any other address unchanged.
  Addr Unmap() const;

  // The 16-byte form; IPv4 addresses come out IPv4-mapped, the zero Addr as zeros.
  const std::array<uint8_t, 16>& As16() const { return bytes_; }
  // The four IPv4 bytes. Only for Is4() or Is4In6(); anything else stops the process.
  std::array<uint8_t, 4> As4() const;

  std::string String() const;
  void AppendText(std::string& out) const;
  // Empty text gives the zero Addr; on error *this is unchanged.
  base::Result<void> UnmarshalText(std::string_view text);

  friend bool operator==(const Addr&, const Addr&) = default;
  // The zero Addr, then IPv4, then IPv6; then by bytes, then by zone.
  friend std::strong_ordering operator<=>(const Addr& a, const Addr& b);

 private:
  // Declared in sort order.
  enum class Kind : uint8_t { kZero, kV4, kV6 };

  // IPv4 addresses are kept IPv4-mapped, so As16 and comparisons need no case.
  std::array<uint8_t, 16> bytes_{};
  Kind kind_ = Kind::kZero;
  std::string zone_;
};

// An IP network: an address (kept as written, not masked) and a prefix length.
// Text form "addr/bits"; the zero Prefix is "".
class Prefix {
 public:
  Prefix() = default;
  // The zone is dropped; an invalid address or a length outside 0..BitLen()
  // gives the zero Prefix.
  Prefix(netip::Addr addr, int bits);

  // Rejects zones, a missing "/", and lengths that are out of range, not
  // decimal, or written with a leading zero.
  static base::Result<Prefix> Parse(std::string_view text);

  bool IsValid() const { return addr_.IsValid(); }
  const netip::Addr& Addr() const { return addr_; }
  // -1 for the zero Prefix.
  int Bits() const { return IsValid() ? bits_ : -1; }
  // The prefix with the host bits of its address cleared.
  Prefix Masked() const;
  // True when `addr` has no zone, is of the prefix's family, and lies in it.
  // IPv4-mapped IPv6 addresses are not in IPv4 prefixes.
  bool Contains(const netip::Addr& addr) const;

  std::string String() const;
  void AppendText(std::string& out) const;
  // Empty text gives the zero Prefix; on error *this is unchanged.
  base::Result<void> UnmarshalText(std::string_view text);

  friend bool operator==(const Prefix&, const Prefix&) = default;

 private:
  netip::Addr addr_;
  int16_t bits_ = 0;
};

// An IP address and a port. Text form "1.2.3.4:80" or "[::1]:80" (the zone
// inside the brackets); the value with an invalid address is "".
class AddrPort {
 public:
  AddrPort() = default;
  AddrPort(netip::Addr addr, uint16_t port) : addr_(std::move(addr)), port_(port) {}

  // Requires brackets exactly around IPv6 addresses and a decimal port 0-65535.
  static base::Result<AddrPort> Parse(std::string_view text);

  bool IsValid() const { return addr_.IsValid(); }
  const netip::Addr& Addr() const { return addr_; }
  uint16_t Port() const { return port_; }

  std::string String() const;
  void AppendText(std::string& out) const;
  // Empty text gives the zero AddrPort; on error *this is unchanged.
  base::Result<void> UnmarshalText(std::string_view text);

  friend bool operator==(const AddrPort&, const AddrPort&) = default;

 private:
  netip::Addr addr_;
  uint16_t port_ = 0;
};

}  // namespace netip
