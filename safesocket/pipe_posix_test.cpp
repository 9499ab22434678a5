// The Unix socket transport against a real listener in this process.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/encoding.h"
#include "base/error.h"
#include "harness/result_matchers.h"
#include "safesocket/path.h"
#include "safesocket/safesocket.h"

namespace safesocket {
namespace {

using namespace std::chrono_literals;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

sockaddr_un Addr(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

Fd Listen(const std::string& path, int backlog) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un addr = Addr(path);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0)
      << base::Error::FromErrno(errno, "bind").Message();
  EXPECT_EQ(::listen(fd.get(), backlog), 0) << base::Error::FromErrno(errno, "listen").Message();
  return fd;
}

// A connector that has run long enough for the start-up window to be over.
ConnectEnv SettledEnv() {
  ConnectEnv env = SystemConnectEnv();
  env.process_start = Clock::now() - 1h;
  return env;
}

class SocketTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tessel-ss-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(std::string_view name) const { return dir_ + "/" + std::string(name); }

  std::string dir_;
};

TEST_F(SocketTest, OpenErrorNamesPathAndSystemMessage) {
  std::string missing = Path("missing.sock");
  auto conn = ConnectContextWith(SettledEnv(), base::Deadline::After(5s), missing);
  ASSERT_THAT(conn, harness::FailedWithMessage("open " + missing + ": No such file or directory"));

  // A socket file that nobody listens on any more.
  std::string stale = Path("stale.sock");
  Listen(stale, 1).Reset();
  conn = ConnectContextWith(SettledEnv(), base::Deadline::After(5s), stale);
  EXPECT_THAT(conn, harness::FailedWithMessage("open " + stale + ": Connection refused"));
}

TEST_F(SocketTest, ConnectContextFindsTheSocketOfThePipe) {
  setenv("TESSEL_TEST_SOCKET_DIR", dir_.c_str(), 1);
  std::string pipe = R"(\\.\pipe\ProtectedPrefix\Administrators\LumenfieldTessel\engine)";
  Fd listener = Listen(PlatformPath(pipe), 4);
  std::string socket = PlatformPath(pipe);
  auto conn = ConnectContext(base::Deadline::After(5s), pipe);
  unsetenv("TESSEL_TEST_SOCKET_DIR");
#if TESSEL_TEST_HOOKS
  EXPECT_EQ(socket, Path("engine.sock"));
  ASSERT_TRUE(conn.has_value()) << conn.error().Message();
#endif
}

// A listener with a backlog of 0 holds one unaccepted connection; a second
// non-blocking connect finds it busy.
TEST_F(SocketTest, BusyListenerIsRetriedUntilThereIsRoom) {
  std::string path = Path("busy.sock");
  Fd listener = Listen(path, 0);
  auto first = OpenPipe(path, base::Deadline::After(1s));
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  auto busy = OpenPipe(path, base::Deadline::After(1s));
  ASSERT_THAT(busy, harness::FailedWith(kPipeBusy));

  std::thread server([&] {
    std::this_thread::sleep_for(150ms);
    Fd accepted(::accept(listener.get(), nullptr, nullptr));
    std::this_thread::sleep_for(500ms);
  });
  auto started = Clock::now();
  auto conn = ConnectContextWith(SettledEnv(), base::Deadline::After(5s), path);
  auto waited = Clock::now() - started;
  server.join();
  ASSERT_TRUE(conn.has_value()) << conn.error().Message();
  EXPECT_GE(waited, 140ms);
  EXPECT_LT(waited, 3s);
}

TEST_F(SocketTest, BusyListenerGivesUpAtTheDeadline) {
  std::string path = Path("busy.sock");
  Fd listener = Listen(path, 0);
  auto first = OpenPipe(path, base::Deadline::After(1s));
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  auto started = Clock::now();
  auto conn = ConnectContextWith(SettledEnv(), base::Deadline::After(200ms), path);
  auto waited = Clock::now() - started;
  EXPECT_THAT(conn, harness::FailedWith(base::kDeadlineExceeded));
  EXPECT_GE(waited, 190ms);
}

TEST_F(SocketTest, ReadsAndWritesWithDeadlines) {
  std::string path = Path("echo.sock");
  Fd listener = Listen(path, 4);
  auto conn = ConnectContextWith(SettledEnv(), base::Deadline::After(5s), path);
  ASSERT_TRUE(conn.has_value()) << conn.error().Message();
  Fd server(::accept(listener.get(), nullptr, nullptr));
  ASSERT_GE(server.get(), 0);

  ASSERT_TRUE((*conn)->Write(base::AsBytes("ping"), base::Deadline::After(1s)).has_value());
  char got[8] = {};
  ASSERT_EQ(::read(server.get(), got, sizeof(got)), 4);
  EXPECT_STREQ(got, "ping");

  ASSERT_EQ(::write(server.get(), "pong", 4), 4);
  uint8_t buf[16];
  auto n = (*conn)->Read(buf, base::Deadline::After(1s));
  ASSERT_TRUE(n.has_value()) << n.error().Message();
  EXPECT_EQ(std::string_view(reinterpret_cast<char*>(buf), *n), "pong");

  // Nothing more arrives: the read ends at its deadline.
  auto started = Clock::now();
  n = (*conn)->Read(buf, base::Deadline::After(100ms));
  ASSERT_THAT(n, harness::FailedWith(base::kDeadlineExceeded));
  EXPECT_GE(Clock::now() - started, 95ms);

  server.Reset();
  n = (*conn)->Read(buf, base::Deadline::After(1s));
  ASSERT_TRUE(n.has_value()) << n.error().Message();
  EXPECT_EQ(*n, 0u);
  auto w = (*conn)->Write(base::AsBytes("late"), base::Deadline::After(1s));
  EXPECT_THAT(w, harness::FailedWithMessage("write " + path + ": Broken pipe"));

  (*conn)->Close();
  (*conn)->Close();
  n = (*conn)->Read(buf, base::Deadline::After(1s));
  EXPECT_THAT(n, harness::FailedWithMessage("read " + path + ": use of closed connection"));
}

TEST_F(SocketTest, WriteToAPeerThatReadsNothingEndsAtTheDeadline) {
  std::string path = Path("full.sock");
  Fd listener = Listen(path, 4);
  auto conn = ConnectContextWith(SettledEnv(), base::Deadline::After(5s), path);
  ASSERT_TRUE(conn.has_value()) << conn.error().Message();
  Fd server(::accept(listener.get(), nullptr, nullptr));
  std::string big(64 << 20, 'x');
  auto started = Clock::now();
  auto w = (*conn)->Write(base::AsBytes(big), base::Deadline::After(100ms));
  EXPECT_THAT(w, harness::FailedWith(base::kDeadlineExceeded));
  EXPECT_GE(Clock::now() - started, 95ms);
}

TEST_F(SocketTest, ReadAfterDeadlineFailsEvenWithDataWaiting) {
  std::string path = Path("late.sock");
  Fd listener = Listen(path, 4);
  auto conn = ConnectContextWith(SettledEnv(), base::Deadline::After(5s), path);
  ASSERT_TRUE(conn.has_value()) << conn.error().Message();
  Fd server(::accept(listener.get(), nullptr, nullptr));
  ASSERT_EQ(::write(server.get(), "data", 4), 4);
  uint8_t buf[8];
  auto n = (*conn)->Read(buf, base::Deadline::After(-1s));
  EXPECT_THAT(n, harness::FailedWith(base::kDeadlineExceeded));
}

}  // namespace
}  // namespace safesocket
