#include "cmd/tessel-migrate/migrate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "harness/env.h"
#include "harness/scratch_dir.h"

namespace migrate {
namespace {

// Standard input as a test sees it: the bytes handed out in chunks of at most
// `chunk`, and how many bytes and calls were asked for.
class FakeInput {
 public:
  explicit FakeInput(std::string data, size_t chunk = 1000) : data_(std::move(data)), chunk_(chunk) {}

  stdio::ReadFunc Reader() {
    return [this](std::span<uint8_t> buf) -> base::Result<size_t> {
      ++calls_;
      size_t n = std::min({buf.size(), chunk_, data_.size() - pos_});
      std::memcpy(buf.data(), data_.data() + pos_, n);
      pos_ += n;
      return n;
    };
  }
  size_t calls() const { return calls_; }
  size_t consumed() const { return pos_; }

 private:
  std::string data_;
  size_t chunk_;
  size_t pos_ = 0;
  size_t calls_ = 0;
};

std::string RunError(std::vector<std::string_view> args, const stdio::ReadFunc& input) {
  auto r = run(args, input);
  if (r) return "(no error)";
  return r.error().Message();
}

// A scratch directory as ProgramData for the state-file commands, so that a
// test never reaches a real state file.
class ProgramData {
 public:
  ProgramData() {
    auto dir = harness::ScratchDir::Create("tessel-migrate-unit");
    EXPECT_TRUE(dir.has_value()) << dir.error().Message();
    if (!dir) return;
    dir_.emplace(std::move(*dir));
    env_.emplace("ProgramData", dir_->path());
  }

 private:
  std::optional<harness::ScratchDir> dir_;
  std::optional<harness::ScopedEnv> env_;
};

const std::vector<std::string_view> kReadingCommands = {
    "verify",        "verify-tailscale",       "validate-source-state",
    "prepare-state", "prepare-rollback-state", "restore-source-mode"};
const std::vector<std::string_view> kStateFileCommands = {"validate-source-state", "prepare-state",
                                                          "prepare-rollback-state"};

TEST(RunTest, NotExactlyOneArgumentLeavesInputUnread) {
  for (const auto& args :
       std::vector<std::vector<std::string_view>>{{}, {"verify", "verify"}, {"inspect-tailscale", ""}}) {
    SCOPED_TRACE(args.size());
    FakeInput in("null");
    EXPECT_EQ(RunError(args, in.Reader()), "expected an installer command");
    EXPECT_EQ(in.calls(), 0u);
  }
}

TEST(RunTest, CommandNamesMatchExactly) {
  for (std::string_view name : {"Verify", "verify ", " verify", "VERIFY-TAILSCALE", "inspect", "restore", "",
                                "prepare_state", "inspect-tailscale\n"}) {
    SCOPED_TRACE(name);
    FakeInput in("null");
    EXPECT_EQ(RunError({name}, in.Reader()), "unknown installer command");
    EXPECT_EQ(in.calls(), 0u);
  }
}

TEST(RunTest, TheCommandTableHoldsTheEightCommands) {
  ProgramData program_data;
  auto sockets = harness::ScratchDir::Create("tessel-migrate-sockets");
  ASSERT_TRUE(sockets.has_value()) << sockets.error().Message();
  harness::ScopedEnv no_services("TESSEL_TEST_SOCKET_DIR", sockets->path());
  std::vector<std::string_view> names;
  for (const command& c : commands()) {
    SCOPED_TRACE(c.name);
    names.push_back(c.name);
    EXPECT_FALSE(c.summary.empty());
    // Without services and input every command fails, each with its own message.
    FakeInput in("");
    EXPECT_NE(RunError({c.name}, in.Reader()), "unknown installer command");
  }
  EXPECT_EQ(names, (std::vector<std::string_view>{"inspect-tailscale", "inspect-lumenfield", "verify",
                                                  "verify-tailscale", "validate-source-state", "prepare-state",
                                                  "prepare-rollback-state", "restore-source-mode"}));
}

TEST(RunTest, UnreadableSnapshotsAreRefused) {
  struct Case {
    std::string name;
    std::string input;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"white space only", " \n\t"},
      {"not JSON", "state=Running"},
      {"unfinished object", R"({"state":"Running")"},
      {"a list", "[]"},
      {"a string", R"("Running")"},
      {"wrong type", R"({"online":"yes"})"},
      {"fraction", R"({"node_id":1.5})"},
      {"exponent", R"({"node_id":1e3})"},
      {"negative network", R"({"network_id":-1})"},
      {"node_id past int64", R"({"node_id":9223372036854775808})"},
      {"addresses of numbers", R"({"addresses":[1]})"},
  };
  for (std::string_view command : kReadingCommands) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command) + ": " + c.name);
      FakeInput in(c.input);
      EXPECT_EQ(RunError({command}, in.Reader()), "invalid migration snapshot");
    }
  }
}

TEST(RunTest, StateFileCommandsRejectUnknownKeys) {
  ProgramData data;
  for (std::string_view command : kStateFileCommands) {
    SCOPED_TRACE(command);
    FakeInput extra(R"({"state":"Running","colour":"blue"})");
    EXPECT_EQ(RunError({command}, extra.Reader()), "invalid migration snapshot");
    // The same document without the extra key gets as far as the missing file.
    FakeInput plain(R"({"state":"Running"})");
    EXPECT_EQ(RunError({command}, plain.Reader()), "copied device state is unreadable");
  }
}

// A valid document of exactly `size` bytes: an object padded with blanks
// before its closing brace.
std::string DocumentOfSize(size_t size) {
  std::string doc = R"({"state":"Running")";
  doc.append(size - doc.size() - 1, ' ');
  doc += '}';
  return doc;
}

TEST(RunTest, InputEndsAfterTheLimit) {
  ProgramData data;
  {
    SCOPED_TRACE("exactly the limit");
    FakeInput in(DocumentOfSize(kSnapshotInputLimit));
    EXPECT_EQ(RunError({"validate-source-state"}, in.Reader()), "copied device state is unreadable");
    EXPECT_EQ(in.consumed(), kSnapshotInputLimit);
  }
  {
    SCOPED_TRACE("one byte more");
    FakeInput in(DocumentOfSize(kSnapshotInputLimit + 1));
    EXPECT_EQ(RunError({"validate-source-state"}, in.Reader()), "invalid migration snapshot");
    EXPECT_EQ(in.consumed(), kSnapshotInputLimit);
  }
  {
    SCOPED_TRACE("much longer, in large chunks");
    FakeInput in(DocumentOfSize(5 * kSnapshotInputLimit), 3 * kSnapshotInputLimit);
    EXPECT_EQ(RunError({"prepare-state"}, in.Reader()), "invalid migration snapshot");
    EXPECT_EQ(in.consumed(), kSnapshotInputLimit);
  }
}

TEST(RunTest, OnlyTheFirstValueIsRead) {
  ProgramData data;
  struct Case {
    std::string name;
    std::string input;
  };
  for (const Case& c : {Case{"garbage after the object", R"({"state":"Running"} not json)"},
                        Case{"a second object", R"({"state":"Running"}{"colour":1})"}, Case{"null", "null"},
                        Case{"null and more", "null\nnull"}}) {
    SCOPED_TRACE(c.name);
    FakeInput in(c.input);
    EXPECT_EQ(RunError({"validate-source-state"}, in.Reader()), "copied device state is unreadable");
  }
}

TEST(RunTest, StopsReadingOnceTheSnapshotIsComplete) {
  ProgramData data;
  // One object, then a reader that would fail: only reading past the object
  // could reach the failure.
  bool handed = false;
  stdio::ReadFunc input = [&](std::span<uint8_t> buf) -> base::Result<size_t> {
    if (handed) return base::Error("read past the snapshot");
    handed = true;
    const std::string doc = R"({"state":"Running"})";
    std::memcpy(buf.data(), doc.data(), doc.size());
    return doc.size();
  };
  EXPECT_EQ(RunError({"validate-source-state"}, input), "copied device state is unreadable");
}

TEST(RunTest, ReadFailureIsAnInvalidSnapshot) {
  stdio::ReadFunc input = [](std::span<uint8_t>) -> base::Result<size_t> { return base::Error("broken pipe"); };
  for (std::string_view command : kReadingCommands) {
    SCOPED_TRACE(command);
    EXPECT_EQ(RunError({command}, input), "invalid migration snapshot");
  }
}

}  // namespace
}  // namespace migrate
