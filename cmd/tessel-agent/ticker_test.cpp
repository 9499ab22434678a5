#include "cmd/tessel-agent/ticker.h"

#include <gtest/gtest.h>

#include <thread>

#include "harness/result_matchers.h"

namespace agent {
namespace {

using Clock = Ticker::Clock;
using std::chrono::milliseconds;

// Sleeping can only run late, so these checks bound tick times from below.

TEST(TickerTest, FirstTickComesOnePeriodAfterCreation) {
  auto start = Clock::now();
  Ticker ticker(milliseconds(100));
  ASSERT_TRUE(ticker.Wait(base::Deadline::After(std::chrono::seconds(10))).has_value());
  EXPECT_GE(Clock::now() - start, milliseconds(100));
}

TEST(TickerTest, MissedTicksCollapseIntoOne) {
  auto start = Clock::now();
  Ticker ticker(milliseconds(100));
  std::this_thread::sleep_for(milliseconds(250));  // the ticks at 100 and 200 pass unseen
  auto deadline = base::Deadline::After(std::chrono::seconds(10));
  ASSERT_TRUE(ticker.Wait(deadline).has_value());  // one of them, at once
  ASSERT_TRUE(ticker.Wait(deadline).has_value());  // then the grid again: 300
  EXPECT_GE(Clock::now() - start, milliseconds(300));
}

// Counts the ticks a late caller gets until a deadline. Both the sleep and
// the deadline fall half a period away from any tick, so a caller that runs
// late by less than that sees the same count: one for the two ticks missed,
// then one per grid point.
TEST(TickerTest, MissedTicksAreDeliveredOnceNotDroppedNorRepeated) {
  // Long enough that a loaded test machine (sanitizers, Wine) stays inside half a period.
  constexpr auto kPeriod = milliseconds(1000);
  Ticker ticker(kPeriod);
  auto start = Clock::now();
  std::this_thread::sleep_until(start + 5 * kPeriod / 2);  // the ticks at 1 and 2 periods pass unseen
  auto deadline = base::Deadline::At(start + 9 * kPeriod / 2);
  int ticks = 0;
  for (;;) {
    auto waited = ticker.Wait(deadline);
    if (!waited.has_value()) {
      EXPECT_TRUE(waited.error().Is(base::kDeadlineExceeded));
      break;
    }
    ++ticks;
    ASSERT_LT(ticks, 10) << "the ticker does not wait";
  }
  // At once for the missed ones, then at 3 and 4 periods.
  EXPECT_EQ(ticks, 3);
}

TEST(TickerTest, DeadlineBeforeTheTick) {
  auto start = Clock::now();
  Ticker ticker(milliseconds(400));
  auto waited = ticker.Wait(base::Deadline::After(milliseconds(50)));
  EXPECT_THAT(waited, harness::FailedWith(base::kDeadlineExceeded));
  EXPECT_GE(Clock::now() - start, milliseconds(50));
}

TEST(TickerTest, ExpiredDeadlineWinsOverAMissedTick) {
  Ticker ticker(milliseconds(10));
  std::this_thread::sleep_for(milliseconds(30));
  auto waited = ticker.Wait(base::Deadline::After(milliseconds(0)));
  EXPECT_THAT(waited, harness::FailedWith(base::kDeadlineExceeded));
}

}  // namespace
}  // namespace agent
