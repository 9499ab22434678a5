#include "base/timestamp.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "harness/result_matchers.h"

namespace base {
namespace {

constexpr int64_t kZeroInstant = -62135596800;  // 0001-01-01T00:00:00Z
constexpr int64_t kYear0 = -62167219200;        // 0000-01-01T00:00:00Z
constexpr int64_t kLastSecondOf9999 = 253402300799;

std::string Text(const Time& t) {
  std::string out;
  auto r = t.AppendText(out);
  if (!r) ADD_FAILURE() << r.error().Message();
  return out;
}

TEST(TimeTest, ParseAndWrite) {
  struct Case {
    std::string_view in, want;
    int64_t unix_seconds;
    int32_t nanos, offset;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z", 0, 0, 0},
      {"2001-09-09T01:46:40Z", "2001-09-09T01:46:40Z", 1000000000, 0, 0},
      {"2001-09-09T03:46:40+02:00", "2001-09-09T03:46:40+02:00", 1000000000, 0, 7200},
      {"2001-09-08T20:16:40-05:30", "2001-09-08T20:16:40-05:30", 1000000000, 0, -19800},
      {"2001-09-09T01:46:40-00:00", "2001-09-09T01:46:40Z", 1000000000, 0, 0},
      {"2001-09-09T01:46:40+00:00", "2001-09-09T01:46:40Z", 1000000000, 0, 0},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z", 1709164800, 0, 0},
      {"2000-03-01T00:00:00Z", "2000-03-01T00:00:00Z", 951868800, 0, 0},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.5Z", -1, 500000000, 0},
      {"1970-01-01T00:00:00.000000001Z", "1970-01-01T00:00:00.000000001Z", 0, 1, 0},
      {"1970-01-01T00:00:00.123456789Z", "1970-01-01T00:00:00.123456789Z", 0, 123456789, 0},
      {"1970-01-01T00:00:00.120Z", "1970-01-01T00:00:00.12Z", 0, 120000000, 0},
      {"1970-01-01T00:00:00.000Z", "1970-01-01T00:00:00Z", 0, 0, 0},
      {"1970-01-01T00:00:00.1234567891234Z", "1970-01-01T00:00:00.123456789Z", 0, 123456789, 0},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", kZeroInstant, 0, 0},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z", kYear0, 0, 0},
      {"0000-02-29T00:00:00Z", "0000-02-29T00:00:00Z", kYear0 + 59 * 86400, 0, 0},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z", kLastSecondOf9999, 0, 0},
      {"9999-12-31T23:59:59.999999999-23:59", "9999-12-31T23:59:59.999999999-23:59",
       kLastSecondOf9999 + 23 * 3600 + 59 * 60, 999999999, -(23 * 3600 + 59 * 60)},
      {"0000-01-01T00:00:00+23:59", "0000-01-01T00:00:00+23:59", kYear0 - (23 * 3600 + 59 * 60), 0,
       23 * 3600 + 59 * 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto t = Time::ParseRFC3339(c.in);
    ASSERT_TRUE(t) << t.error().Message();
    EXPECT_EQ(t->UnixSeconds(), c.unix_seconds);
    EXPECT_EQ(t->Nanoseconds(), c.nanos);
    EXPECT_EQ(t->OffsetSeconds(), c.offset);
    EXPECT_EQ(*t, Time::FromUnix(c.unix_seconds, c.nanos, c.offset));
    EXPECT_EQ(Text(*t), c.want);
  }
}

TEST(TimeTest, Rejects) {
  struct Case {
    std::string_view in, reason;
  };
  const Case cases[] = {
      {"", "year must be 4 digits"},
      {"24-01-01T00:00:00Z", "year must be 4 digits"},
      {"-001-01-01T00:00:00Z", "year must be 4 digits"},
      {"10000-01-01T00:00:00Z", "want '-' after the year"},
      {"2024-1-01T00:00:00Z", "month must be 2 digits"},
      {"2024/01/01T00:00:00Z", "want '-' after the year"},
      {"2024-01-1T00:00:00Z", "day must be 2 digits"},
      {"2024-01-01t00:00:00Z", "want 'T' after the date"},
      {"2024-01-01 00:00:00Z", "want 'T' after the date"},
      {"2024-01-01", "want 'T' after the date"},
      {"2024-01-01T0:00:00Z", "hour must be 2 digits"},
      {"2024-01-01T00-00:00Z", "want ':' after the hour"},
      {"2024-01-01T00:00Z", "want ':' after the minute"},
      {"2024-01-01T00:00:0Z", "second must be 2 digits"},
      {"2024-01-01T00:00:00.Z", "fraction must have at least one digit"},
      {"2024-01-01T00:00:00,5Z", "want 'Z' or a [+-]hh:mm offset after the time"},
      {"2024-01-01T00:00:00", "want 'Z' or a [+-]hh:mm offset after the time"},
      {"2024-01-01T00:00:00z", "want 'Z' or a [+-]hh:mm offset after the time"},
      {"2024-01-01T00:00:00+0100", "offset must be [+-]hh:mm"},
      {"2024-01-01T00:00:00+1:00", "offset must be [+-]hh:mm"},
      {"2024-01-01T00:00:00+01", "offset must be [+-]hh:mm"},
      {"2024-01-01T00:00:00+24:00", "offset hour out of range"},
      {"2024-01-01T00:00:00-01:60", "offset minute out of range"},
      {"2024-01-01T00:00:00Z ", "extra text after the time zone"},
      {"2024-01-01T00:00:00+01:00:00", "extra text after the time zone"},
      {"2024-00-01T00:00:00Z", "month out of range"},
      {"2024-13-01T00:00:00Z", "month out of range"},
      {"2024-01-00T00:00:00Z", "day out of range"},
      {"2024-01-32T00:00:00Z", "day out of range"},
      {"2024-04-31T00:00:00Z", "day out of range"},
      {"2023-02-29T00:00:00Z", "day out of range"},
      {"1900-02-29T00:00:00Z", "day out of range"},
      {"2024-01-01T24:00:00Z", "hour out of range"},
      {"2024-01-01T23:60:00Z", "minute out of range"},
      {"2016-12-31T23:59:60Z", "second out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto t = Time::ParseRFC3339(c.in);
    EXPECT_THAT(t, harness::FailedWithMessage(Format("parsing time %q: %s", c.in, c.reason)));
  }
}

TEST(TimeTest, ZeroInstant) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.UnixSeconds(), kZeroInstant);
  EXPECT_EQ(Text(zero), "0001-01-01T00:00:00Z");

  Time shifted = Time::FromUnix(kZeroInstant, 0, 3600);
  EXPECT_TRUE(shifted.IsZero());
  EXPECT_TRUE(shifted.Equal(zero));
  EXPECT_NE(shifted, zero);
  EXPECT_EQ(Text(shifted), "0001-01-01T01:00:00+01:00");

  EXPECT_FALSE(Time::FromUnix(kZeroInstant, 1).IsZero());
  EXPECT_FALSE(Time::FromUnix(0).IsZero());
}

TEST(TimeTest, EqualComparesInstantsAndEqualityAlsoOffsets) {
  auto utc = *Time::ParseRFC3339("2024-06-01T12:00:00Z");
  auto plus2 = *Time::ParseRFC3339("2024-06-01T14:00:00+02:00");
  auto later = *Time::ParseRFC3339("2024-06-01T12:00:00.000000001Z");
  EXPECT_TRUE(utc.Equal(plus2));
  EXPECT_NE(utc, plus2);
  EXPECT_FALSE(utc.Equal(later));
  EXPECT_EQ(utc, *Time::ParseRFC3339("2024-06-01T12:00:00.000Z"));
}

TEST(TimeTest, FromUnixCarriesNanoseconds) {
  struct Case {
    int64_t seconds, nanos, want_seconds;
    int32_t want_nanos;
  };
  const Case cases[] = {
      {10, 1'500'000'000, 11, 500'000'000},
      {10, -1, 9, 999'999'999},
      {10, -1'000'000'000, 9, 0},
      {0, -2'500'000'000, -3, 500'000'000},
      {INT64_MAX, 2'000'000'000, INT64_MAX, 0},
      {INT64_MIN, -1, INT64_MIN, 999'999'999},
      {0, INT64_MIN, -9'223'372'037, 145'224'192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seconds << " " << c.nanos);
    Time t = Time::FromUnix(c.seconds, c.nanos);
    EXPECT_EQ(t.UnixSeconds(), c.want_seconds);
    EXPECT_EQ(t.Nanoseconds(), c.want_nanos);
  }
}

TEST(TimeTest, WriteFailures) {
  struct Case {
    Time t;
    std::string_view want;
  };
  const Case cases[] = {
      {Time::FromUnix(kYear0 - 1), "Time.AppendText: year outside of range [0,9999]"},
      {Time::FromUnix(kLastSecondOf9999 + 1), "Time.AppendText: year outside of range [0,9999]"},
      {Time::FromUnix(kLastSecondOf9999, 0, 1), "Time.AppendText: year outside of range [0,9999]"},
      {Time::FromUnix(kYear0, 0, -60), "Time.AppendText: year outside of range [0,9999]"},
      {Time::FromUnix(INT64_MAX, 0, 3600), "Time.AppendText: year outside of range [0,9999]"},
      {Time::FromUnix(INT64_MIN), "Time.AppendText: year outside of range [0,9999]"},
      {Time::FromUnix(0, 0, 24 * 3600), "Time.AppendText: time zone offset hour outside of range [0,23]"},
      {Time::FromUnix(0, 0, -24 * 3600), "Time.AppendText: time zone offset hour outside of range [0,23]"},
      {Time::FromUnix(0, 0, 3601), "Time.AppendText: time zone offset has seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::string out = "kept";
    auto r = c.t.AppendText(out);
    EXPECT_THAT(r, harness::FailedWithMessage(c.want));
    EXPECT_EQ(out, "kept");
  }
  // The edges themselves are writable.
  EXPECT_EQ(Text(Time::FromUnix(kYear0)), "0000-01-01T00:00:00Z");
  EXPECT_EQ(Text(Time::FromUnix(kLastSecondOf9999)), "9999-12-31T23:59:59Z");
}

TEST(TimeTest, UnmarshalText) {
  Time t;
  ASSERT_TRUE(t.UnmarshalText("2024-02-29T23:59:59.25-08:00"));
  EXPECT_EQ(Text(t), "2024-02-29T23:59:59.25-08:00");

  auto bad = t.UnmarshalText("");
  EXPECT_THAT(bad, harness::FailedWithMessage(R"(parsing time "": year must be 4 digits)"));
  EXPECT_EQ(Text(t), "2024-02-29T23:59:59.25-08:00");

  std::string out = "at ";
  ASSERT_TRUE(t.AppendText(out));
  EXPECT_EQ(out, "at 2024-02-29T23:59:59.25-08:00");
}

}  // namespace
}  // namespace base
