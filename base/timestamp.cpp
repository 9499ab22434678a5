/*
 * Converts between RFC 3339 text and an instant held as Unix seconds, nanoseconds and a zone
 * offset. Parsing reads the fields with a scanner, checks their ranges, turns the date into a day
 * count and subtracts the offset; FromUnix then normalizes the result. Writing goes the other way:
 * it adds the offset, splits the seconds into day and time of day, and turns the day count back
 * into a date.
 */
#include "base/timestamp.h"

#include <limits>

#include "base/format.h"

namespace base {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int32_t kNanosPerSecond = 1'000'000'000;

struct civilDate {
  int64_t year;
  int month;
  int day;
};

// Days since 1970-01-01 in the proleptic Gregorian calendar, and back
// (H. Hinnant's algorithms, exact for every int64 year used here).
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last.
  y -= m <= 2;
  // An era is 400 years or 146097 days. Subtracting 399 first makes the division round down for
  // negative years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Gives the days before the month, counted from March, plus the day: March starts at 0, April at
  // 31, May at 61.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 moves day 0 to 1970-01-01. That date has era 4, year of era 369 and day of year 306, so
  // 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

civilDate civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. For 1970-01-01, doe is 135080 and (135080 - 92
  // + 3 - 0) / 365 gives 369.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February go back to the following calendar year, which undoes the shift in
  // daysFromCivil.
  return {yoe + era * 400 + (month <= 2), month, day};
}

bool isLeapYear(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int daysInMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Rounds down where plain division rounds towards zero: -1 by 86400 gives -1, not 0, so times
// before 1970 fall on the right day.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Reads the fixed-width fields of an RFC 3339 text from left to right.
class scanner {
 public:
  explicit scanner(std::string_view s) : s_(s) {}

  // Reads exactly `n` digits. On failure neither the position nor `value` changes, so the caller
  // may try something else at the same place.
  bool digits(int n, int& value) {
    if (s_.size() - pos_ < static_cast<size_t>(n)) return false;
    int v = 0;
    for (int i = 0; i < n; ++i) {
      char c = s_[pos_ + static_cast<size_t>(i)];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    pos_ += static_cast<size_t>(n);
    value = v;
    return true;
  }
  bool consume(char c) {
    if (pos_ >= s_.size() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool isDigitNext() const { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; }
  bool atEnd() const { return pos_ == s_.size(); }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

// Pads with leading zeros: 7 at width 2 gives "07". `value` must not be negative and `width` must
// not exceed the 20 characters of `buf`; digits beyond the width are lost.
void appendDigits(std::string& out, int64_t value, int width) {
  char buf[20];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf, static_cast<size_t>(width));
}

}  // namespace

Time Time::FromUnix(int64_t seconds, int64_t nanos, int32_t offset_seconds) {
  // Moves whole seconds out of `nanos`, leaving 0 to 999999999: 5 seconds and -1 nanoseconds
  // become 4 seconds and 999999999.
  int64_t carry = floorDiv(nanos, kNanosPerSecond);
  Time t;
  if (__builtin_add_overflow(seconds, carry, &t.unix_seconds_)) {
    // The sum is clamped to the end of the int64 range that it passed.
    t.unix_seconds_ = carry < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  int64_t rest = nanos % kNanosPerSecond;
  t.nanos_ = static_cast<int32_t>(rest < 0 ? rest + kNanosPerSecond : rest);
  t.offset_seconds_ = offset_seconds;
  return t;
}

Result<Time> Time::ParseRFC3339(std::string_view text) {
  auto fail = [text](std::string_view reason) { return Errorf("parsing time %q: %s", text, reason); };
  scanner sc(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!sc.digits(4, year)) return fail("year must be 4 digits");
  if (!sc.consume('-')) return fail("want '-' after the year");
  if (!sc.digits(2, month)) return fail("month must be 2 digits");
  if (!sc.consume('-')) return fail("want '-' after the month");
  if (!sc.digits(2, day)) return fail("day must be 2 digits");
  if (!sc.consume('T')) return fail("want 'T' after the date");
  if (!sc.digits(2, hour)) return fail("hour must be 2 digits");
  if (!sc.consume(':')) return fail("want ':' after the hour");
  if (!sc.digits(2, minute)) return fail("minute must be 2 digits");
  if (!sc.consume(':')) return fail("want ':' after the minute");
  if (!sc.digits(2, second)) return fail("second must be 2 digits");

  int32_t nanos = 0;
  if (sc.consume('.')) {
    if (!sc.isDigitNext()) return fail("fraction must have at least one digit");
    int scale = kNanosPerSecond;
    int digit = 0;
    while (sc.digits(1, digit)) {
      // The first digit counts 100000000, so ".5" gives 500000000. After nine digits `scale` is 1,
      // and further digits are read but cut off without rounding.
      if (scale > 1) {
        scale /= 10;
        nanos += digit * scale;
      }
    }
  }

  int32_t offset = 0;
  if (!sc.consume('Z')) {
    int sign = sc.consume('+') ? 1 : sc.consume('-') ? -1 : 0;
    if (sign == 0) return fail("want 'Z' or a [+-]hh:mm offset after the time");
    int offset_hour = 0, offset_minute = 0;
    if (!sc.digits(2, offset_hour) || !sc.consume(':') || !sc.digits(2, offset_minute)) {
      return fail("offset must be [+-]hh:mm");
    }
    if (offset_hour >= 24) return fail("offset hour out of range");
    if (offset_minute >= 60) return fail("offset minute out of range");
    offset = sign * (offset_hour * 3600 + offset_minute * 60);
  }
  if (!sc.atEnd()) return fail("extra text after the time zone");

  // The month must be checked before the day, since daysInMonth uses it as an array index. Second
  // 60 is refused, so leap seconds do not parse.
  if (month < 1 || month > 12) return fail("month out of range");
  if (day < 1 || day > daysInMonth(year, month)) return fail("day out of range");
  if (hour >= 24) return fail("hour out of range");
  if (minute >= 60) return fail("minute out of range");
  if (second >= 60) return fail("second out of range");

  // The offset is local time minus UTC: 12:00:00+02:00 loses 7200 seconds and becomes 10:00:00
  // UTC.
  int64_t local = daysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return FromUnix(local - offset, nanos, offset);
}

// Makes every check before the first append, so `out` is unchanged on error.
Result<void> Time::AppendText(std::string& out) const {
  int64_t local;
  if (__builtin_add_overflow(unix_seconds_, offset_seconds_, &local)) {
    return Error("Time.AppendText: year outside of range [0,9999]");
  }
  int64_t days = floorDiv(local, kSecondsPerDay);
  // The remainder takes the sign of `local`: for -1 it is -1, which becomes 86399, or 23:59:59 on
  // the day before 1970-01-01.
  int64_t second_of_day = local % kSecondsPerDay;
  if (second_of_day < 0) second_of_day += kSecondsPerDay;
  civilDate date = civilFromDays(days);
  if (date.year < 0 || date.year > 9999) return Error("Time.AppendText: year outside of range [0,9999]");
  if (offset_seconds_ <= -24 * 3600 || offset_seconds_ >= 24 * 3600) {
    return Error("Time.AppendText: time zone offset hour outside of range [0,23]");
  }
  // RFC 3339 offsets have no seconds; writing a truncated one would change the instant.
  if (offset_seconds_ % 60 != 0) return Error("Time.AppendText: time zone offset has seconds");

  appendDigits(out, date.year, 4);
  out.push_back('-');
  appendDigits(out, date.month, 2);
  out.push_back('-');
  appendDigits(out, date.day, 2);
  out.push_back('T');
  appendDigits(out, second_of_day / 3600, 2);
  out.push_back(':');
  appendDigits(out, second_of_day / 60 % 60, 2);
  out.push_back(':');
  appendDigits(out, second_of_day % 60, 2);
  if (nanos_ != 0) {
    int32_t fraction = nanos_;
    int width = 9;
    // Drops trailing zeros but keeps leading ones through the width: 5000000 becomes 5 at width 3,
    // written ".005". The loop ends because the fraction is not zero.
    while (fraction % 10 == 0) {
      fraction /= 10;
      --width;
    }
    out.push_back('.');
    appendDigits(out, fraction, width);
  }
  if (offset_seconds_ == 0) {
    out.push_back('Z');
  } else {
    int32_t minutes = offset_seconds_ / 60;
    out.push_back(minutes < 0 ? '-' : '+');
    // appendDigits needs a value that is not negative, so the sign is written first: -19800
    // seconds are -330 minutes and give "-05:30".
    if (minutes < 0) minutes = -minutes;
    appendDigits(out, minutes / 60, 2);
    out.push_back(':');
    appendDigits(out, minutes % 60, 2);
  }
  return {};
}

// TRY returns before the assignment when parsing fails, so the old time is kept.
Result<void> Time::UnmarshalText(std::string_view text) {
  *this = TRY(ParseRFC3339(text));
  return {};
}

}  // namespace base
