/*
 * Checks how Listener::Listen treats what it finds at a Unix socket path: a missing directory, a
 * dead socket, a live one, an ordinary file and an overlong name. Only Listen and the destructor
 * are exercised, so no thread calls Accept. Each test that touches the disk works in its own
 * scratch directory.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "cmd/tessel-engine-sim/listener.h"
#include "harness/result_matchers.h"
#include "harness/scratch_dir.h"

namespace enginesim {
namespace {

// A socket file that nobody listens on, as a crashed server leaves it.
void MakeStaleSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Closing the descriptor doesn't remove the file that bind() created, which is what makes the
  // socket stale.
  close(fd);
}

bool IsSocket(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

TEST(SocketListenerTest, CreatesTheDirectoryAndRemovesItsSocket) {
  auto dir = harness::ScratchDir::Create("enginesim-socket");
  ASSERT_TRUE(dir.has_value());
  std::string path = dir->Join("a/b/engine.sock");
  {
    // The inner scope destroys the listener before the last check, because the destructor is what
    // removes the socket file.
    auto l = Listener::Listen(path);
    ASSERT_TRUE(l.has_value()) << l.error().Message();
    EXPECT_TRUE(IsSocket(path));
  }
  EXPECT_FALSE(IsSocket(path));
}

TEST(SocketListenerTest, ReplacesAStaleSocketButNotALiveOne) {
  auto dir = harness::ScratchDir::Create("enginesim-socket");
  ASSERT_TRUE(dir.has_value());
  std::string path = dir->Join("engine.sock");
  MakeStaleSocket(path);
  auto first = Listener::Listen(path);
  ASSERT_TRUE(first.has_value()) << first.error().Message();

  // The first listener is still alive. Nothing accepts, but the probe's connect succeeds by
  // entering its queue, and that alone marks the path as served.
  auto second = Listener::Listen(path);
  EXPECT_THAT(second, harness::FailedWithMessage(path + " is served by another process"));
}

TEST(SocketListenerTest, LeavesOtherFilesAlone) {
  auto dir = harness::ScratchDir::Create("enginesim-socket");
  ASSERT_TRUE(dir.has_value());
  std::string path = *dir->WriteFile("engine.sock", "data");
  auto l = Listener::Listen(path);
  EXPECT_THAT(l, harness::FailedWithMessage(path + " exists and is not a socket"));
  EXPECT_EQ(*dir->ReadFile("engine.sock"), "data");
}

TEST(SocketListenerTest, RefusesAPathTooLongForASocket) {
  // 5 + 120 = 125 characters, more than a socket address holds. The length is checked before any
  // directory or file is touched.
  std::string path = "/tmp/" + std::string(120, 'x');
  auto l = Listener::Listen(path);
  EXPECT_THAT(l, harness::FailedWithMessage("socket path \"" + path + "\" is too long"));
}

}  // namespace
}  // namespace enginesim
