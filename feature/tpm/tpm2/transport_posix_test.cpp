/*
 * Runs the POSIX device transport without a TPM: openDeviceFile tries scratch files and
 * directories, and Send and Close work on one end of a socket pair whose other end, FakeDevice,
 * plays the driver. A test passes that end to newFileTransport, lets the device prepare its
 * answer, calls Send and compares the bytes or the exact error text. The answer must be arranged
 * before Send, which blocks until a response is complete, proves broken or the stream ends.
 */
#include "feature/tpm/tpm2/transport_posix.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "crypto/random.h"
#include "feature/tpm/tpm2/freed_memory_test.h"
#include "feature/tpm/tpm2/transport.h"
#include "harness/env.h"
#include "harness/result_matchers.h"
#include "harness/scratch_dir.h"

namespace tpm2 {
namespace {

using harness::FailedWith;
using ::testing::ElementsAreArray;

// Walks the same list as the device transport. If either path exists, the outcome of an opening
// depends on the machine, so the caller skips.
bool DeviceExists() {
  for (std::string_view path : detail::kDevicePaths) {
    if (std::filesystem::exists(path)) return true;
  }
  return false;
}

TEST(DeviceTransportTest, NoDeviceGivesErrNoDevice) {
  if (DeviceExists()) GTEST_SKIP() << "this computer has a TPM device";
  // Empty counts as unset: the device path is taken in every build.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(value == nullptr ? "unset" : "empty");
    std::optional<std::string_view> v;
    if (value != nullptr) v = value;
    harness::ScopedEnv env("TESSEL_TEST_TPM", v);
    auto tpm = OpenTransport();
    // Both opens fail with ENOENT, so no other failure is kept and the message lists the paths in
    // the order tried.
    EXPECT_THAT(tpm, FailedWith(kErrNoDevice, "no TPM device (tried /dev/tpmrm0, /dev/tpm0)"));
  }
}

TEST(DeviceTransportTest, OpensTheFirstDeviceThatOpens) {
  auto dir = harness::ScratchDir::Create("tpm2-device");
  ASSERT_TRUE(dir.has_value());
  std::string missing = dir->Join("tpmrm0");
  std::string also_missing = dir->Join("tpm0");
  std::string file = *dir->WriteFile("device", "");
  // Opening a directory for writing fails with EISDIR, even for root, so it stands for a device
  // that exists but does not open.
  std::string directory = dir->path();
  // A failure other than ENOENT outlasts a missing path after it, but is dropped once a later path
  // opens: {directory, missing} fails with the directory's error, {directory, file} opens.
  struct Case {
    // Views into the strings above, which must outlive the table.
    std::vector<std::string_view> paths;
    std::string error;  // empty: opens
    bool no_device;
  } cases[] = {
      {{missing, also_missing}, "no TPM device (tried " + missing + ", " + also_missing + ")", true},
      {{missing, file}, "", false},
      {{file, missing}, "", false},
      {{missing, directory}, "open " + directory + ": Is a directory", false},
      {{directory, missing}, "open " + directory + ": Is a directory", false},
      {{directory, file}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paths[0]);
    SCOPED_TRACE(c.paths[1]);
    auto tpm = detail::openDeviceFile(c.paths);
    if (c.error.empty()) {
      EXPECT_TRUE(tpm.has_value()) << tpm.error().Message();
      continue;
    }
    ASSERT_THAT(tpm, harness::FailedWithMessage(c.error));
    EXPECT_EQ(tpm.error().Is(kErrNoDevice), c.no_device);
  }
}

// A device played by the other end of a socket pair: it reads one command
// and answers with `chunks`, one write each, then closes if asked to.
class FakeDevice {
 public:
  // A stream socket keeps no message boundaries, so a response can reach Send in parts.
  FakeDevice() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ours_ = fds[0];
    device_ = fds[1];
  }
  ~FakeDevice() {
    // The thread uses device_, so it ends before the descriptor is closed. Tests declare the
    // transport after the device: it goes first, and closing its end releases a thread still
    // waiting for a command.
    if (thread_.joinable()) thread_.join();
    ::close(device_);
  }
  // Gives ownership away: the transport closes this descriptor, the destructor does not. Call it
  // once per device.
  int TakeOurEnd() { return ours_; }

  void Answer(std::vector<base::Bytes> chunks, bool close_after) {
    thread_ = std::thread([this, chunks = std::move(chunks), close_after] {
      std::array<uint8_t, 4096> buf;
      // Blocks until Send has written its command.
      ssize_t n = ::read(device_, buf.data(), buf.size());
      if (n > 0) command_.assign(buf.begin(), buf.begin() + n);
      for (const base::Bytes& c : chunks) {
        // With MSG_NOSIGNAL a closed peer makes the send fail instead of killing the process with
        // SIGPIPE.
        EXPECT_EQ(::send(device_, c.data(), c.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.size()));
        // Gives the reader time to take this chunk alone; otherwise two chunks could arrive in one
        // read.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // Ends only the sending direction: the reader gets the queued bytes, then end of file.
      if (close_after) ::shutdown(device_, SHUT_WR);
    });
  }
  // Queues `answer` at once from this thread and ends the stream; the
  // command sent meanwhile stays unread.
  void AnswerNow(const base::Bytes& answer) {
    EXPECT_EQ(::send(device_, answer.data(), answer.size(), MSG_NOSIGNAL), static_cast<ssize_t>(answer.size()));
    ::shutdown(device_, SHUT_WR);
  }
  // Joining first makes command_ safe to read. Works once, and only after Answer, because a second
  // join would throw.
  const base::Bytes& Command() {
    thread_.join();
    return command_;
  }

 private:
  int ours_;
  int device_;
  std::thread thread_;
  base::Bytes command_;
};

const base::Bytes kCommand = {0x80, 0x01, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x01, 0x44, 0x00, 0x00};

TEST(DeviceTransportTest, ReadsTheWholeResponse) {
  FakeDevice device;
  std::unique_ptr<Transport> tpm = detail::newFileTransport(device.TakeOurEnd());
  base::Bytes response = {0x80, 0x01, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x00, 0xDE, 0xAD, 0xBE, 0xEF};
  // The first chunk stops inside the size field, so Send must read on: 3 bytes, then 14, the 0x0E
  // of the header. The stream stays open, so a read beyond the size would hang.
  device.Answer(
      {base::Bytes(response.begin(), response.begin() + 3), base::Bytes(response.begin() + 3, response.end())}, false);
  auto got = tpm->Send(kCommand);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_THAT(*got, ElementsAreArray(response));
  EXPECT_THAT(device.Command(), ElementsAreArray(kCommand));
}

TEST(DeviceTransportTest, BrokenResponses) {
  // The sizes lie just outside the accepted range of 10 to 4096: 9, and 0x1001 = 4097.
  struct Case {
    const char* name;
    base::Bytes answer;
    std::string error;
  } cases[] = {
      {"short", {0x80, 0x01, 0x00, 0x00}, "reading TPM response: end of file after 4 bytes"},
      {"cut off",
       {0x80, 0x01, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x01},
       "reading TPM response: end of file after 11 bytes"},
      {"size below header",
       {0x80, 0x01, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00},
       "reading TPM response: header gives a size of 9 bytes"},
      {"size above limit",
       {0x80, 0x01, 0x00, 0x00, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00},
       "reading TPM response: header gives a size of 4097 bytes"},
      {"longer than its size",
       {0x80, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x01},
       "reading TPM response: 11 bytes for a response of 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevice device;
    std::unique_ptr<Transport> tpm = detail::newFileTransport(device.TakeOurEnd());
    // The end of the stream is what stops Send in the first two cases. One chunk lets a single
    // read take all 11 bytes of the last case, one more than its size of 10.
    device.Answer({c.answer}, true);
    auto got = tpm->Send(kCommand);
    EXPECT_THAT(got, harness::FailedWithMessage(c.error));
  }
}

TEST(DeviceTransportTest, SendAfterCloseFails) {
  FakeDevice device;
  std::unique_ptr<Transport> tpm = detail::newFileTransport(device.TakeOurEnd());
  EXPECT_TRUE(tpm->Close().has_value());
  // The first Close set the descriptor to -1, so this one succeeds without closing a number that
  // may be in use again.
  EXPECT_TRUE(tpm->Close().has_value());
  auto got = tpm->Send(kCommand);
  EXPECT_THAT(got, harness::FailedWithMessage("TPM device is closed"));
}

// A broken response is not given back, so its buffer is zeroed before it is
// freed. The answer is queued before the command is sent: a device thread
// would free its own copy while the memory is watched.
TEST(DeviceTransportTest, BrokenResponseIsWiped) {
  base::Bytes secret(32);
  crypto::RandomBytes(secret);
  // Header and secret make 10 + 32 = 42 bytes. A size of 0x64 = 100 leaves Send waiting until end
  // of file; a size of 0x2A = 42 is exceeded by the one extra byte.
  struct Case {
    const char* name;
    base::Bytes header;
    size_t extra;
    std::string error;
  } cases[] = {
      {"cut off",
       {0x80, 0x01, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00},
       0,
       "reading TPM response: end of file after 42 bytes"},
      {"longer than its size",
       {0x80, 0x01, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x00},
       1,
       "reading TPM response: 43 bytes for a response of 42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Bytes answer = c.header;
    answer.insert(answer.end(), secret.begin(), secret.end());
    answer.resize(answer.size() + c.extra);
    FakeDevice device;
    std::unique_ptr<Transport> tpm = detail::newFileTransport(device.TakeOurEnd());
    device.AnswerNow(answer);
    FreedMemoryWatch watch(secret);
    auto got = tpm->Send(kCommand);
    // Send's buffer was freed when it returned, within the watch; `secret` and `answer` are still
    // alive. Ending here keeps the checks' own allocations out.
    FreedMemoryFindings f = watch.End();
    EXPECT_THAT(got, harness::FailedWithMessage(c.error));
    EXPECT_EQ(f.blocksWithSecret, 0u);
  }
}

}  // namespace
}  // namespace tpm2
