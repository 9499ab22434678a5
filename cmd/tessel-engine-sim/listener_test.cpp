/*
 * Runs the same checks against whichever Listener the platform provides, using the safesocket
 * client functions for the other end. The fixture listens on a pipe of its own, and an Acceptor
 * calls Accept on a background thread and queues the connections for the test to collect with
 * Next. Tests that use SetBusy(true) need that thread, since the call waits for Accept to answer.
 * The Acceptor is local to each test, so it closes the listener and joins its thread before the
 * fixture destroys the listener.
 */
#include "cmd/tessel-engine-sim/listener.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/encoding.h"
#include "harness/env.h"
#include "harness/result_matchers.h"
#include "harness/scratch_dir.h"
#include "safesocket/path.h"
#include "safesocket/safesocket.h"

namespace enginesim {
namespace {

using std::chrono::milliseconds;

// Runs Accept on a thread of its own and queues what it returns.
class Acceptor {
 public:
  explicit Acceptor(Listener& l) : l_(l), thread_([this] { Run(); }) {}
  // Close must come first: join() would otherwise wait forever on a thread blocked in Accept.
  ~Acceptor() {
    l_.Close();
    thread_.join();
  }

  // Hands over the oldest queued connection, or null if none arrives within the limit.
  std::unique_ptr<ServerConn> Next(milliseconds limit = milliseconds(5000)) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return !conns_.empty(); })) return nullptr;
    auto c = std::move(conns_.front());
    conns_.pop_front();
    return c;
  }
  bool ended() {
    std::lock_guard lock(mu_);
    return ended_;
  }

 private:
  void Run() {
    for (;;) {
      auto c = l_.Accept();
      // Locked only after Accept has returned, so that Next and ended aren't held up while it
      // waits for a client.
      std::lock_guard lock(mu_);
      // A failed Accept and the null that follows Close both end the thread; the tests see no
      // difference between them.
      if (!c || *c == nullptr) {
        ended_ = true;
        cv_.notify_all();
        return;
      }
      conns_.push_back(std::move(*c));
      cv_.notify_all();
    }
  }

  Listener& l_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<ServerConn>> conns_;
  bool ended_ = false;
  // Declared last so that the mutex, the condition variable and the queue exist before Run starts
  // using them.
  std::thread thread_;
};

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = harness::ScratchDir::Create("enginesim-listener");
    ASSERT_TRUE(dir.has_value());
    dir_.emplace(std::move(*dir));
    harness::SetEnv("TESSEL_TEST_SOCKET_DIR", dir_->Join("sockets"));
    // Borrows the name of the scratch directory, so that the pipe name differs wherever the
    // directory does.
    std::string unique = std::filesystem::path(dir_->path()).filename().string();
    pipe_ = R"(\\.\pipe\tessel-sim-test\)" + unique;
    path_ = safesocket::PlatformPath(pipe_);
    auto l = Listener::Listen(path_);
    ASSERT_TRUE(l.has_value()) << l.error().Message();
    listener_ = std::move(*l);
  }

  // Makes the attempt through OpenPipe, which lets the busy answer reach the test; ConnectContext
  // would keep retrying.
  base::Result<std::unique_ptr<safesocket::Conn>> Dial() {
    return safesocket::OpenPipe(path_, base::Deadline::After(std::chrono::seconds(5)));
  }

  static void Send(safesocket::Conn& c, std::string_view text) {
    ASSERT_TRUE(c.Write(base::AsBytes(text), base::Deadline::After(std::chrono::seconds(5))).has_value());
  }
  static std::string Receive(safesocket::Conn& c, size_t n) {
    std::string out;
    uint8_t buf[256];
    // A stream may deliver the text in pieces: if 4 of 6 bytes arrive, the next read asks for just
    // 2. An error or end of stream returns what came so far, and the caller's comparison then
    // fails.
    while (out.size() < n) {
      auto got =
          c.Read(std::span(buf, std::min(sizeof buf, n - out.size())), base::Deadline::After(std::chrono::seconds(5)));
      if (!got || *got == 0) break;
      out.append(reinterpret_cast<char*>(buf), *got);
    }
    return out;
  }

  std::optional<harness::ScratchDir> dir_;
  std::string pipe_;
  std::string path_;
  // Declared after dir_, so it is destroyed first, while the directory that may hold its socket
  // still exists.
  std::unique_ptr<Listener> listener_;
};

TEST_F(ListenerTest, ServesSeveralClientsAtOnce) {
  Acceptor acceptor(*listener_);
  auto a = Dial();
  ASSERT_TRUE(a.has_value()) << a.error().Message();
  auto b = Dial();
  ASSERT_TRUE(b.has_value()) << b.error().Message();
  auto sa = acceptor.Next();
  auto sb = acceptor.Next();
  ASSERT_TRUE(sa && sb);

  Send(**a, "from a");
  Send(**b, "from b");
  // Either accepted connection may belong to either client.
  std::string first = Receive(*sa, 6);
  std::string second = Receive(*sb, 6);
  // If the first text is "from a", the second must be "from b"; otherwise the first one itself
  // must be. Both are 6 bytes long, so neither read depends on the order.
  EXPECT_EQ(first == "from a" ? second : first, "from b");
  Send(*sa, "back");
  EXPECT_EQ(Receive(first == "from a" ? **a : **b, 4), "back");

  (*a)->Close();
  uint8_t buf[8];
  safesocket::Conn& closed_peer = first == "from a" ? *sa : *sb;
  auto eof = closed_peer.Read(buf, base::Deadline::After(std::chrono::seconds(5)));
  ASSERT_TRUE(eof.has_value()) << eof.error().Message();
  // A client that closes is an end of stream, reported as 0 bytes and not as an error.
  EXPECT_EQ(*eof, 0u);
}

TEST_F(ListenerTest, BusyTurnsNewClientsAwayUntilFreed) {
  Acceptor acceptor(*listener_);
  auto before = Dial();
  ASSERT_TRUE(before.has_value());
  auto served = acceptor.Next();
  ASSERT_TRUE(served);

  ASSERT_TRUE(listener_->SetBusy(true).has_value());
  ASSERT_TRUE(listener_->SetBusy(true).has_value());  // twice is harmless
  // Repeated to show that refused attempts don't use up or release the busy state.
  for (int i = 0; i < 3; ++i) {
    auto refused = Dial();
    EXPECT_THAT(refused, harness::FailedWith(safesocket::kPipeBusy));
  }
  // The connector keeps retrying a busy pipe until its deadline.
  auto waited = safesocket::ConnectContext(base::Deadline::After(milliseconds(300)), pipe_);
  EXPECT_THAT(waited, harness::FailedWith(base::kDeadlineExceeded));
  // A connection made before goes on working.
  Send(**before, "still");
  EXPECT_EQ(Receive(*served, 5), "still");

  ASSERT_TRUE(listener_->SetBusy(false).has_value());
  ASSERT_TRUE(listener_->SetBusy(false).has_value());
  auto after = Dial();
  ASSERT_TRUE(after.has_value()) << after.error().Message();
  // The simulator's own placeholder connections may come first; they end at once.
  std::unique_ptr<ServerConn> s;
  uint8_t buf[8];
  // The byte marks the real client: a placeholder has sent nothing, so reading from it can't give
  // 1 byte.
  Send(**after, "x");
  // Each pass drops the previous connection. The loop also ends, with s null, when nothing is
  // accepted within Next's 5 seconds.
  while ((s = acceptor.Next())) {
    auto n = s->Read(buf, base::Deadline::After(std::chrono::seconds(5)));
    if (n && *n == 1) break;
  }
  ASSERT_TRUE(s) << "the client after busy was never accepted";
  EXPECT_EQ(buf[0], 'x');
}

TEST_F(ListenerTest, CloseEndsAccept) {
  Acceptor acceptor(*listener_);
  listener_->Close();
  // Close returns before the accepting thread has finished, so this polls for up to 500 * 10 ms =
  // 5 seconds.
  for (int i = 0; i < 500 && !acceptor.ended(); ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_TRUE(acceptor.ended());
  EXPECT_EQ(listener_->SetBusy(true).error().Message(), "listener closed");
}

TEST_F(ListenerTest, InterruptAndDeadlineEndABlockedRead) {
  Acceptor acceptor(*listener_);
  // Held open and silent for the whole test, so that the reads below can end neither with data nor
  // with an end of stream.
  auto client = Dial();
  ASSERT_TRUE(client.has_value());
  auto s = acceptor.Next();
  ASSERT_TRUE(s);

  uint8_t buf[8];
  // Running into the deadline leaves the connection usable; the next read on it blocks again until
  // it is interrupted.
  auto timed_out = s->Read(buf, base::Deadline::After(milliseconds(50)));
  EXPECT_THAT(timed_out, harness::FailedWith(base::kDeadlineExceeded));

  std::thread interrupter([&] {
    // Gives the main thread time to block in Read. If it is slower than that, Read fails at once
    // with the same error, so the result doesn't depend on timing.
    std::this_thread::sleep_for(milliseconds(100));
    s->Interrupt();
  });
  auto interrupted = s->Read(buf, base::Deadline::Never());
  interrupter.join();
  ASSERT_THAT(interrupted, harness::FailedWithMessage("connection interrupted"));
  // The interruption is lasting and covers both directions: a write started afterwards fails as
  // well.
  EXPECT_EQ(s->Write(base::AsBytes("x"), base::Deadline::Never()).error().Message(), "connection interrupted");
  s->Close();
  s->Interrupt();  // after Close as well
}

}  // namespace
}  // namespace enginesim
