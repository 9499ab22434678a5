#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// An instant with nanosecond precision, together with the UTC offset (in
// seconds) it was written with. The default value is the zero instant,
// 0001-01-01T00:00:00Z. Its text form is RFC 3339.
class Time {
 public:
  Time() = default;

  // `nanos` may lie outside one second; it is carried into the seconds.
  static Time FromUnix(int64_t seconds, int64_t nanos = 0, int32_t offset_seconds = 0);

  // Strict "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" for years 0..9999.
  // Fraction digits past the ninth are accepted and dropped.
  static Result<Time> ParseRFC3339(std::string_view text);

  int64_t UnixSeconds() const { return unix_seconds_; }
  // 0..999999999.
  int32_t Nanoseconds() const { return nanos_; }
  int32_t OffsetSeconds() const { return offset_seconds_; }

  // True for the zero instant, whatever the offset.
  bool IsZero() const { return unix_seconds_ == kZeroUnixSeconds && nanos_ == 0; }
  // Same instant, whatever the offsets.
  bool Equal(const Time& other) const { return unix_seconds_ == other.unix_seconds_ && nanos_ == other.nanos_; }
  // Same instant and same offset.
  friend bool operator==(const Time&, const Time&) = default;

  // RFC 3339 in the stored offset ("Z" for 0), with the fraction's trailing
  // zeros dropped. Fails, appending nothing, when the year in that offset is
  // outside 0..9999 or the offset is not whole minutes below 24 hours.
  Result<void> AppendText(std::string& out) const;
  // ParseRFC3339 into *this; on error *this is unchanged.
  Result<void> UnmarshalText(std::string_view text);

 private:
  static constexpr int64_t kZeroUnixSeconds = -62135596800;

  int64_t unix_seconds_ = kZeroUnixSeconds;
  int32_t nanos_ = 0;
  int32_t offset_seconds_ = 0;
};

}  // namespace base
