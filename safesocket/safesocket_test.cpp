#include "safesocket/safesocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <thread>

#include "harness/result_matchers.h"

namespace safesocket {
namespace {

using namespace std::chrono_literals;

class NullConn : public Conn {
 public:
  base::Result<size_t> Read(std::span<uint8_t>, base::Deadline) override { return size_t{0}; }
  base::Result<void> Write(std::span<const uint8_t>, base::Deadline) override { return {}; }
  void Close() override {}
};

base::Error MissingPipeError() {
  return base::Error(R"(open \\.\pipe\x\engine: The system cannot find the file specified.)");
}
base::Error BusyError() { return base::Error("open: busy", kPipeBusy); }

// A clock that only moves when the connector sleeps, an open function that
// plays back a script and records when it was called, and a process list.
class FakeWorld {
 public:
  using OpenResult = base::Result<std::unique_ptr<Conn>>;

  Clock::time_point start = Clock::time_point() + 1000h;
  Clock::time_point now = start;
  std::vector<Clock::duration> open_times;  // since start
  std::vector<Clock::duration> open_limits;
  // Answers of the open function in turn; the last one repeats.
  std::vector<std::function<OpenResult()>> answers{[] { return OpenResult(MissingPipeError()); }};
  base::Result<std::vector<std::string>> processes = std::vector<std::string>{"wininit.exe", "svchost.exe"};
  int process_list_reads = 0;

  ConnectEnv Env() {
    return ConnectEnv{
        .now = [this] { return now; },
        .sleep_until = [this](Clock::time_point when) { now = std::max(now, when); },
        .open =
            [this](std::string_view, base::Deadline d) {
              open_times.push_back(now - start);
              open_limits.push_back(d.When() - start);
              size_t i = std::min(open_times.size(), answers.size()) - 1;
              return answers[i]();
            },
        .process_names =
            [this] {
              ++process_list_reads;
              return processes;
            },
        .process_start = start,
    };
  }

  // Runs the connector with a deadline `limit` after now.
  OpenResult Connect(std::optional<Clock::duration> limit) {
    base::Deadline d = limit ? base::Deadline::At(now + *limit) : base::Deadline::Never();
    return ConnectContextWith(Env(), d, "pipe");
  }

  Clock::duration Elapsed() const { return now - start; }
};

std::vector<Clock::duration> Every(Clock::duration step, Clock::duration from, Clock::duration to) {
  std::vector<Clock::duration> out;
  for (auto t = from; t <= to; t += step) out.push_back(t);
  return out;
}

TEST(ConnectContextTest, FirstOpenSucceeds) {
  FakeWorld w;
  auto* want = new NullConn;
  w.answers = {[want] { return FakeWorld::OpenResult(std::unique_ptr<Conn>(want)); }};
  auto conn = w.Connect(12s);
  ASSERT_TRUE(conn.has_value()) << conn.error().Message();
  EXPECT_EQ(conn->get(), want);
  EXPECT_EQ(w.open_times, std::vector<Clock::duration>{0s});
  // The attempt is bounded by the caller's deadline when that comes first.
  EXPECT_EQ(w.open_limits, std::vector<Clock::duration>{12s});
}

TEST(ConnectContextTest, AttemptIsLimitedTo20Seconds) {
  FakeWorld w;
  w.start -= 1h;
  w.answers = {[] { return FakeWorld::OpenResult(std::make_unique<NullConn>()); }};
  ASSERT_TRUE(w.Connect(std::nullopt).has_value());
  ASSERT_TRUE(w.Connect(30s).has_value());
  EXPECT_EQ(w.open_limits, (std::vector<Clock::duration>{1h + 20s, 1h + 20s}));
}

TEST(ConnectContextTest, MissingPipeLongAfterStartFailsAfterOneAttempt) {
  FakeWorld w;
  w.start -= 6s;
  auto conn = w.Connect(50s);
  EXPECT_THAT(conn, harness::FailedWithMessage(MissingPipeError().Message()));
  EXPECT_EQ(w.open_times.size(), 1u);
  EXPECT_EQ(w.Elapsed(), 6s) << "no pause";
  EXPECT_EQ(w.process_list_reads, 0);
}

TEST(ConnectContextTest, MissingPipeRightAfterStartIsRetriedFor2Seconds) {
  FakeWorld w;
  auto conn = w.Connect(50s);
  EXPECT_THAT(conn, harness::FailedWithMessage(MissingPipeError().Message()));
  // The attempt at exactly 2 s still fails, and then no tailscaled runs.
  EXPECT_EQ(w.open_times, Every(250ms, 0s, 2s));
  EXPECT_EQ(w.process_list_reads, 1);
}

TEST(ConnectContextTest, RunningTailscaledExtendsTheWindowTo5Seconds) {
  for (std::string name : {"tailscaled.exe", "TailScaleD.EXE", "TAILSCALED", "tailscaled-helper"}) {
    SCOPED_TRACE(name);
    FakeWorld w;
    w.processes = std::vector<std::string>{"svchost.exe", name};
    auto conn = w.Connect(50s);
    EXPECT_THAT(conn, harness::FailedWithMessage(MissingPipeError().Message()));
    // 5 s inclusive is still inside the window; 5.25 s is not.
    EXPECT_EQ(w.open_times, Every(250ms, 0s, 5250ms));
  }
}

TEST(ConnectContextTest, TailscaledStillStartingRules) {
  struct Case {
    Clock::duration elapsed;
    base::Result<std::vector<std::string>> processes;
    bool want;
    bool reads_list;
  };
  using Names = std::vector<std::string>;
  Names with = {"explorer.exe", "tailscaled.exe"};
  Names without = {"explorer.exe", "tailscale.exe", "xtailscaled.exe", "tailscale-ipn.exe"};
  Case cases[] = {
      {0s, without, true, false}, {1999ms, without, true, false},
      {2s, without, false, true}, {2s, with, true, true},
      {3500ms, with, true, true}, {5s, with, true, true},
      {5s, without, false, true}, {5s + 1ns, with, false, false},
      {1h, with, false, false},   {3s, base::Error("CreateToolhelp32Snapshot: Access is denied."), false, true},
      {3s, Names{}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::nanoseconds>(c.elapsed).count());
    FakeWorld w;
    w.processes = c.processes;
    w.now = w.start + c.elapsed;
    EXPECT_EQ(tailscaledStillStarting(w.Env()), c.want);
    EXPECT_EQ(w.process_list_reads, c.reads_list ? 1 : 0);
  }
}

TEST(ConnectContextTest, BusyPipeIsRetriedEvery10Milliseconds) {
  FakeWorld w;
  w.start -= 1h;
  for (int i = 0; i < 10; ++i) w.answers.push_back([] { return FakeWorld::OpenResult(BusyError()); });
  w.answers.erase(w.answers.begin());
  w.answers.push_back([] { return FakeWorld::OpenResult(std::make_unique<NullConn>()); });
  auto conn = w.Connect(12s);
  ASSERT_TRUE(conn.has_value()) << conn.error().Message();
  EXPECT_EQ(w.open_times, Every(10ms, 1h, 1h + 100ms));
}

TEST(ConnectContextTest, BusyPipeGivesUpAtTheCallersDeadline) {
  FakeWorld w;
  w.start -= 1h;
  w.answers = {[] { return FakeWorld::OpenResult(BusyError()); }};
  auto conn = w.Connect(12s);
  EXPECT_THAT(conn, harness::FailedWith(base::kDeadlineExceeded));
  EXPECT_EQ(w.Elapsed(), 1h + 12s);
  EXPECT_EQ(w.open_times.size(), 1200u);
  EXPECT_EQ(w.open_times.back(), 1h + 11990ms);
}

TEST(ConnectContextTest, BusyPipeGivesUpAfter20SecondsWithoutDeadline) {
  FakeWorld w;
  w.start -= 1h;
  w.answers = {[] { return FakeWorld::OpenResult(BusyError()); }};
  auto conn = w.Connect(std::nullopt);
  EXPECT_THAT(conn, harness::FailedWith(base::kDeadlineExceeded));
  EXPECT_EQ(w.Elapsed(), 1h + 20s);
}

TEST(ConnectContextTest, BusyThenMissingDuringStartupKeepsTrying) {
  FakeWorld w;
  w.answers = {[] { return FakeWorld::OpenResult(BusyError()); },
               [] { return FakeWorld::OpenResult(MissingPipeError()); },
               [] { return FakeWorld::OpenResult(std::make_unique<NullConn>()); }};
  auto conn = w.Connect(50s);
  ASSERT_TRUE(conn.has_value()) << conn.error().Message();
  EXPECT_EQ(w.open_times, (std::vector<Clock::duration>{0ms, 10ms, 260ms}));
}

TEST(ConnectContextTest, CallersDeadlineCutsThePauseShort) {
  FakeWorld w;
  auto conn = w.Connect(1100ms);
  EXPECT_THAT(conn, harness::FailedWith(base::kDeadlineExceeded));
  EXPECT_EQ(w.open_times, Every(250ms, 0s, 1s));
  EXPECT_EQ(w.Elapsed(), 1100ms);
}

TEST(ConnectContextTest, PassedDeadlineOpensNothing) {
  for (Clock::duration since_start : {Clock::duration(0s), Clock::duration(1h)}) {
    FakeWorld w;
    w.start -= since_start;
    auto conn = w.Connect(0s);
    EXPECT_THAT(conn, harness::FailedWith(base::kDeadlineExceeded));
    EXPECT_TRUE(w.open_times.empty());
  }
}

// Run in a fresh copy of this program, where nothing has asked for the start
// time yet: asked for well after main began, it still names a moment before.
// Writes one line per fault to standard error.
[[noreturn]] void AskForTheStartTimeLate() {
  Clock::time_point before = Clock::now();
  std::this_thread::sleep_for(50ms);
  Clock::time_point start = ProcessStartTime();
  auto report = [](bool ok, const char* what) {
    if (!ok) std::fprintf(stderr, "%s\n", what);
  };
  report(start <= before, "the start time was taken at its first use");
  report(start != Clock::time_point(), "the start time is the clock's zero");
  report(ProcessStartTime() == start, "the start time changed");
  report(SystemConnectEnv().process_start == start, "the connector uses another start time");
  std::fflush(stderr);
  std::_Exit(0);
}

TEST(ConnectContextDeathTest, ProcessStartIsTakenOnceAtStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(AskForTheStartTimeLate(), testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace safesocket
