// The client over a real Unix socket: the pipe that an empty Socket selects.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "base/error.h"
#include "client/local/local.h"
#include "client/local/scripted_conn.h"

namespace local {
namespace {

using namespace std::chrono_literals;

// Accepts one connection on `path` and answers each request (all of which
// have no body) with `reply`, until the client goes away.
class OneShotServer {
 public:
  OneShotServer(const std::string& path, std::string reply) : reply_(std::move(reply)) {
    // Serve uses listener_ on its own thread, so the destructor closes the descriptor after the
    // join and not before.
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path is copied without a terminator; addr{} has zeroed sun_path, so the byte after the
    // copy ends the string. The path must be shorter than sun_path, as the short names under /tmp
    // are.
    std::memcpy(addr.sun_path, path.data(), path.size());
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0)
        << base::Error::FromErrno(errno, "bind").Message();
    // Listening starts before the thread does, so a client can connect as soon as the constructor
    // returns; the kernel queues the connection until Serve accepts it.
    EXPECT_EQ(::listen(listener_, 4), 0);
    thread_ = std::thread([this] { Serve(); });
  }
  ~OneShotServer() {
    thread_.join();
    ::close(listener_);
  }

 private:
  void Serve() {
    int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    std::string in;
    char buf[4096];
    while (true) {
      ssize_t n = ::read(fd, buf, sizeof(buf));
      if (n <= 0) break;
      in.append(buf, n);
      // A read can end inside a request or hold several, so the bytes collect in `in` and one
      // reply goes out for each blank line found.
      for (size_t end; (end = in.find("\r\n\r\n")) != std::string::npos;) {
        in.erase(0, end + 4);
        if (::write(fd, reply_.data(), reply_.size()) != static_cast<ssize_t>(reply_.size())) break;
      }
    }
    ::close(fd);
  }

  std::string reply_;
  int listener_;
  std::thread thread_;
};

class SocketClientTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's, so this must be a writable array.
    char tmpl[] = "/tmp/tessel-lc-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("TESSEL_TEST_SOCKET_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TESSEL_TEST_SOCKET_DIR");
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
};

TEST_F(SocketClientTest, EmptySocketOpensTheEnginePipe) {
#if !TESSEL_TEST_HOOKS
  GTEST_SKIP() << "needs TESSEL_TEST_SOCKET_DIR";
#endif
  constexpr std::string_view kStatus = R"({"BackendState":"Stopped"})";
  // Declared first, so the client closes its connection before the server ends.
  OneShotServer server(dir_ + "/engine.sock", HTTPReply("200 OK", kStatus));
  Client client;
  // The server accepts once, so the second round gets its answer only if the client keeps the
  // first connection open and uses it again.
  for (int i = 0; i < 2; ++i) {
    auto status = client.StatusWithoutPeers(base::Deadline::After(10s));
    ASSERT_TRUE(status.has_value()) << status.error().Message();
    EXPECT_EQ(status->BackendState, "Stopped");
  }
}

TEST_F(SocketClientTest, SocketSelectsAnotherPipe) {
#if !TESSEL_TEST_HOOKS
  GTEST_SKIP() << "needs TESSEL_TEST_SOCKET_DIR";
#endif
  // The socket is not called engine.sock, so a client that ignored Socket and went to the engine
  // pipe would find nothing to connect to.
  OneShotServer server(dir_ + "/tailscaled.sock", HTTPReply("204 No Content", ""));
  Client client;
  client.Socket = kTailscalePipe;
  client.UseSocketOnly = true;
  EXPECT_TRUE(client.StartLoginInteractive(base::Deadline::After(10s)).has_value());
}

}  // namespace
}  // namespace local
