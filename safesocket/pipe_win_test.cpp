// The named-pipe transport against a pipe server in this process.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/encoding.h"
#include "base/syserror.h"
#include "base/utf16.h"
#include "harness/result_matchers.h"
#include "safesocket/pipe_win.h"
#include "safesocket/safesocket.h"

namespace safesocket {
namespace {

using namespace std::chrono_literals;

std::string UniquePipeName() {
  static std::atomic<int> n{0};
  return R"(\\.\pipe\tessel-safesocket-test-)" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n++);
}

class PipeServer {
 public:
  explicit PipeServer(const std::string& name) {
    h_ = CreateNamedPipeW(base::ToUTF16(name).c_str(), PIPE_ACCESS_DUPLEX,
                          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 1 << 16, 1 << 16,
                          0, nullptr);
    EXPECT_NE(h_, INVALID_HANDLE_VALUE) << GetLastError();
  }
  ~PipeServer() { Close(); }
  HANDLE get() const { return h_; }
  bool Accept() { return ConnectNamedPipe(h_, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED; }
  void Close() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

ConnectEnv SettledEnv() {
  ConnectEnv env = SystemConnectEnv();
  env.process_start = Clock::now() - 1h;
  return env;
}

TEST(PipeTest, OpenErrorNamesPathAndSystemMessage) {
  std::string missing = UniquePipeName();
  auto conn = ConnectContextWith(SettledEnv(), base::Deadline::After(5s), missing);
  ASSERT_THAT(conn, harness::FailedWithMessage("open " + missing + ": " +
                                               base::SystemErrorText(base::WindowsCode(ERROR_FILE_NOT_FOUND))));
  EXPECT_TRUE(base::IsSystemError(conn.error(), base::WindowsCode(ERROR_FILE_NOT_FOUND)));
}

TEST(PipeTest, BusyPipeIsRetriedUntilAnInstanceListens) {
  std::string name = UniquePipeName();
  PipeServer first(name);
  std::thread accept_first([&] { first.Accept(); });
  auto taken = ConnectContextWith(SettledEnv(), base::Deadline::After(5s), name);
  accept_first.join();
  ASSERT_TRUE(taken.has_value()) << taken.error().Message();

  auto busy = OpenPipe(name, base::Deadline::After(1s));
  ASSERT_THAT(busy, harness::FailedWith(kPipeBusy));

  std::thread server([&] {
    std::this_thread::sleep_for(150ms);
    PipeServer second(name);
    second.Accept();
    std::this_thread::sleep_for(300ms);
  });
  auto started = Clock::now();
  auto conn = ConnectContextWith(SettledEnv(), base::Deadline::After(5s), name);
  auto waited = Clock::now() - started;
  server.join();
  ASSERT_TRUE(conn.has_value()) << conn.error().Message();
  EXPECT_GE(waited, 140ms);
}

TEST(PipeTest, BusyPipeGivesUpAtTheDeadline) {
  std::string name = UniquePipeName();
  PipeServer first(name);
  std::thread accept_first([&] { first.Accept(); });
  auto taken = ConnectContextWith(SettledEnv(), base::Deadline::After(5s), name);
  accept_first.join();
  ASSERT_TRUE(taken.has_value()) << taken.error().Message();

  auto started = Clock::now();
  auto conn = ConnectContextWith(SettledEnv(), base::Deadline::After(200ms), name);
  EXPECT_THAT(conn, harness::FailedWith(base::kDeadlineExceeded));
  EXPECT_GE(Clock::now() - started, 190ms);
}

TEST(PipeTest, ReadsAndWritesWithDeadlines) {
  std::string name = UniquePipeName();
  PipeServer server(name);
  std::thread accept([&] { server.Accept(); });
  auto conn = ConnectContextWith(SettledEnv(), base::Deadline::After(5s), name);
  accept.join();
  ASSERT_TRUE(conn.has_value()) << conn.error().Message();

  ASSERT_TRUE((*conn)->Write(base::AsBytes("ping"), base::Deadline::After(1s)).has_value());
  char got[8] = {};
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(server.get(), got, sizeof(got), &n, nullptr));
  EXPECT_EQ(std::string_view(got, n), "ping");

  ASSERT_TRUE(WriteFile(server.get(), "pong", 4, &n, nullptr));
  uint8_t buf[16];
  auto r = (*conn)->Read(buf, base::Deadline::After(1s));
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(std::string_view(reinterpret_cast<char*>(buf), *r), "pong");

  // Nothing more arrives: the read is cancelled at its deadline.
  auto started = Clock::now();
  r = (*conn)->Read(buf, base::Deadline::After(100ms));
  ASSERT_THAT(r, harness::FailedWith(base::kDeadlineExceeded));
  EXPECT_GE(Clock::now() - started, 95ms);

  // The cancelled read lost nothing: later data still arrives whole.
  ASSERT_TRUE(WriteFile(server.get(), "more", 4, &n, nullptr));
  r = (*conn)->Read(buf, base::Deadline::After(1s));
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(std::string_view(reinterpret_cast<char*>(buf), *r), "more");

  // The server goes away: the stream ends, and writes fail.
  server.Close();
  r = (*conn)->Read(buf, base::Deadline::After(1s));
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(*r, 0u);
  auto w = (*conn)->Write(base::AsBytes("late"), base::Deadline::After(1s));
  EXPECT_THAT(w, harness::FailedWithMessage(::testing::StartsWith("write " + name + ": ")));

  (*conn)->Close();
  (*conn)->Close();
  r = (*conn)->Read(buf, base::Deadline::After(1s));
  EXPECT_THAT(r, harness::FailedWithMessage("read " + name + ": use of closed connection"));
}

TEST(PipeTest, WriteToAServerThatReadsNothingEndsAtTheDeadline) {
  std::string name = UniquePipeName();
  PipeServer server(name);
  std::thread accept([&] { server.Accept(); });
  auto conn = ConnectContextWith(SettledEnv(), base::Deadline::After(5s), name);
  accept.join();
  ASSERT_TRUE(conn.has_value()) << conn.error().Message();
  std::string big(16 << 20, 'x');
  auto started = Clock::now();
  auto w = (*conn)->Write(base::AsBytes(big), base::Deadline::After(100ms));
  EXPECT_THAT(w, harness::FailedWith(base::kDeadlineExceeded));
  EXPECT_GE(Clock::now() - started, 95ms);
}

// A connected pipe whose client side ends its operations through `waits`.
struct FakedPipe {
  explicit FakedPipe(detail::pipeWaits waits) : name(UniquePipeName()), server(name) {
    std::thread accept([&] { server.Accept(); });
    auto opened = detail::openPipeWith(std::move(waits), name);
    accept.join();
    EXPECT_TRUE(opened.has_value()) << opened.error().Message();
    if (opened) conn = std::move(*opened);
  }
  std::string name;
  PipeServer server;
  std::unique_ptr<Conn> conn;
};

TEST(PipeTest, AFailedWaitIsTheSystemErrorNotTheDeadline) {
  detail::pipeWaits waits = detail::systemPipeWaits();
  waits.wait = [](HANDLE, DWORD) -> DWORD {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  };
  // A read with nothing to read, and a write larger than the pipe's buffer,
  // both have to wait.
  std::string big(1 << 20, 'x');
  struct Case {
    const char* op;
    std::function<base::Result<void>(Conn&)> run;
  } cases[] = {
      {"read",
       [](Conn& c) -> base::Result<void> {
         uint8_t buf[16];
         TRY(c.Read(buf, base::Deadline::After(30s)));
         return {};
       }},
      {"write", [&](Conn& c) { return c.Write(base::AsBytes(big), base::Deadline::After(30s)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    FakedPipe pipe(waits);
    ASSERT_NE(pipe.conn, nullptr);
    auto got = c.run(*pipe.conn);
    ASSERT_FALSE(got.has_value());
    EXPECT_FALSE(got.error().Is(base::kDeadlineExceeded)) << got.error().Message();
    EXPECT_TRUE(base::IsSystemError(got.error(), base::WindowsCode(ERROR_INVALID_HANDLE))) << got.error().Message();
    EXPECT_EQ(got.error().Message(), std::string(c.op) + " " + pipe.name + ": " +
                                         base::SystemErrorText(base::WindowsCode(ERROR_INVALID_HANDLE)));
  }
}

TEST(PipeTest, AWriteThatMovesNoBytesIsAnError) {
  detail::pipeWaits waits = detail::systemPipeWaits();
  int completions = 0;
  waits.result = [&](HANDLE pipe, OVERLAPPED* ov, DWORD* n, BOOL wait) {
    BOOL ok = GetOverlappedResult(pipe, ov, n, wait);
    ++completions;
    *n = 0;
    return ok;
  };
  FakedPipe pipe(waits);
  ASSERT_NE(pipe.conn, nullptr);
  auto w = pipe.conn->Write(base::AsBytes("ping"), base::Deadline::After(2s));
  ASSERT_FALSE(w.has_value());
  EXPECT_FALSE(w.error().Is(base::kDeadlineExceeded)) << w.error().Message();
  EXPECT_EQ(w.error().Message(), "write " + pipe.name + ": no bytes written");
  // Given up at the first empty completion, not tried again.
  EXPECT_EQ(completions, 1);
}

}  // namespace
}  // namespace safesocket
