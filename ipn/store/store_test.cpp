/*
 * Exercises the state store's entry points from outside: registering a provider for a path prefix,
 * the shared not-found error, and New, whose path argument selects a memory, plain-file or sealed
 * store. Tests built on the scratch fixture open a store under a temporary path, then check three
 * traces: file content, captured log lines and the paths the fake sealed provider was asked to
 * open. The later tests redirect environment variables first, because the default and legacy state
 * paths are derived from them.
 */
#include "ipn/store/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "base/format.h"
#include "harness/env.h"
#include "harness/log_matchers.h"
#include "harness/result_matchers.h"
#include "ipn/store/helpers_test.h"
#include "ipn/store/mem/mem.h"
#include "ipn/store/store_internal.h"
#include "paths/paths.h"

namespace store {
namespace {

using harness::FailedWith;
using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Optional;

// Registration is process-wide and a bad one exits with code 1, so these calls run in child
// processes. The threadsafe style re-executes the test program for each child, which therefore
// starts with its start-up registrations already made.
TEST(RegisterDeathTest, BadRegistrationsStopTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(Register("", mem::New), ::testing::ExitedWithCode(1), harness::IsStdLogLine("prefix is empty"));
  // "tpmseal:" and "mem:" are registered when this program starts.
  EXPECT_EXIT(Register("tpmseal:", mem::New), ::testing::ExitedWithCode(1),
              harness::IsStdLogLine("\"tpmseal:\" already registered"));
  // Both calls belong in one statement: what a child registers is lost to the parent and to later
  // children, so only a pair in the same child can collide. The quote and backslash in the prefix
  // show that the message escapes it.
  EXPECT_EXIT(
      {
        Register("odd\"prefix\\:", mem::New);
        Register("odd\"prefix\\:", mem::New);
      },
      ::testing::ExitedWithCode(1), harness::IsStdLogLine(R"("odd\"prefix\\:" already registered)"));
}

// Callers recognise this error by the address of kErrStateNotExist, not by its text, which is why
// the match survives wrapping with %w.
TEST(StateNotFoundTest, OneSharedErrorValue) {
  base::Error e = ErrStateNotExist();
  EXPECT_EQ(e.Message(), "no state with given ID");
  EXPECT_TRUE(e.Is(kErrStateNotExist));
  EXPECT_EQ(e.Identity(), &kErrStateNotExist);
  // Still recognised once wrapped.
  EXPECT_TRUE(base::Errorf("reading profile: %w", e).Is(kErrStateNotExist));
}

class NewTest : public ScratchTest {};

TEST_F(NewTest, MemPrefixGivesAnEmptyMemoryStoreAndTouchesNoFile) {
  std::string file = Path("server-state.conf");
  auto opened = New(log_.Logf(), "mem:" + file);
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  EXPECT_EQ((*opened)->TypeName(), "*mem.Store");
  EXPECT_EQ((*opened)->String(), "mem.Store");
  auto got = (*opened)->ReadState("_machinekey");
  EXPECT_THAT(got, FailedWith(kErrStateNotExist));
  // The write comes before the file checks, so they cover storing a value as well as opening the
  // store.
  ASSERT_TRUE((*opened)->WriteState("_machinekey", B("mk")).has_value());
  EXPECT_FALSE(Exists(file));
  EXPECT_FALSE(Exists("mem:" + file));
  EXPECT_THAT(fakeseal::openedPaths(), IsEmpty());
}

// The file is created on opening, before any write, and the missing key still reads as not found.
TEST_F(NewTest, PlainPathOfAMissingFileCreatesAnEmptyObject) {
  std::string path = Path("server-state.conf");
  auto opened = New(log_.Logf(), path);
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  EXPECT_EQ((*opened)->String(), base::Format("FileStore(%q)", path));
  EXPECT_EQ(FileText(path), "{}");
  auto got = (*opened)->ReadState("_machinekey");
  EXPECT_THAT(got, FailedWith(kErrStateNotExist));
  EXPECT_THAT(log_.Lines(), IsEmpty());
}

TEST_F(NewTest, SealedPathOfAMissingFileOpensTheSealedStore) {
  std::string path = Path("server-state.conf");
  auto opened = New(log_.Logf(), "tpmseal:" + path);
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  EXPECT_EQ((*opened)->TypeName(), "*fakeseal.Store");
  // The provider receives the whole path with its prefix still on, not the bare file name.
  EXPECT_THAT(fakeseal::openedPaths(), ::testing::ElementsAre("tpmseal:" + path));
  EXPECT_FALSE(Exists(path + ".tmp"));
}

TEST_F(NewTest, NullFileIsAnEmptyStore) {
  std::string path = Path("server-state.conf");
  WriteText(path, "null");
  auto opened = New(log_.Logf(), path);
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  EXPECT_FALSE((*opened)->ReadState("a").has_value());
  ASSERT_TRUE((*opened)->WriteState("a", B("x")).has_value());
  // The byte 'x' is 0x78, whose bits split into 011110 and 000000, giving "eA" plus two padding
  // signs.
  EXPECT_EQ(FileText(path), "{\n  \"a\": \"eA==\"\n}");
}

// Zero bytes are not a JSON value, unlike the text null, which reads as no entries. A path without
// the sealed prefix asks for the plain form, so the failure carries the to-plaintext wording even
// though the file was never sealed.
TEST_F(NewTest, EmptyFileFailsInTheConversionBeforeTheStoreOpens) {
  std::string path = Path("server-state.conf");
  WriteText(path, "");
  auto opened = New(log_.Logf(), path);
  ASSERT_FALSE(opened.has_value());
  const base::Error& outer = opened.error();
  const std::string unmarshal_prefix = base::Format("failed to unmarshal %q: ", path);
  EXPECT_TRUE(outer.Message().starts_with("failed to migrate existing TPM-sealed state file to plaintext format: " +
                                          unmarshal_prefix))
      << outer.Message();
  ASSERT_NE(outer.Cause(), nullptr);
  EXPECT_TRUE(outer.Cause()->Message().starts_with(unmarshal_prefix)) << outer.Cause()->Message();
  ASSERT_NE(outer.Cause()->Cause(), nullptr);
  // The middle error adds only its prefix to the parser's message, so the chain is conversion,
  // then unmarshal, then parser.
  EXPECT_EQ(outer.Cause()->Message(), unmarshal_prefix + outer.Cause()->Cause()->Message());
  // The store never opened, so the file was not rewritten and nothing logged.
  EXPECT_EQ(FileText(path), "");
  EXPECT_THAT(log_.Lines(), IsEmpty());
}

using harness::ScopedEnv;

TEST_F(NewTest, OtherPathsAreNotMigratedFromAppData) {
  ScopedEnv program_data("ProgramData", Path("programdata"));
  std::string path = Path("elsewhere.conf");
  EXPECT_EQ(TryWindowsAppDataMigration(log_.Logf(), path), path);
  EXPECT_FALSE(Exists(path));
  EXPECT_THAT(log_.Lines(), IsEmpty());
}

TEST_F(NewTest, DefaultStateFileWithoutLegacyFileIsUsedAsItIs) {
  ScopedEnv program_data("ProgramData", Path("programdata"));
  ScopedEnv local_app_data("LocalAppData", Path("localappdata"));
  std::string path = paths::DefaultTailscaledStateFile();
  // A fatal assertion, so New below cannot create a state file outside the scratch directory.
  ASSERT_TRUE(path.starts_with(Path("programdata"))) << path;
  EXPECT_EQ(TryWindowsAppDataMigration(log_.Logf(), path), path);
  auto opened = New(log_.Logf(), path);
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  EXPECT_EQ(FileText(path), "{}");
}

TEST_F(NewTest, DefaultStateFileTakesOverTheLegacyFile) {
  ScopedEnv program_data("ProgramData", Path("programdata"));
  ScopedEnv local_app_data("LocalAppData", Path("localappdata"));
  const std::string legacy = paths::LegacyStateFilePath();
  // An empty legacy path means the platform has none, which leaves nothing to take over.
  if (legacy.empty()) GTEST_SKIP() << "there is no per-user legacy state file on this platform";
  const std::string path = paths::DefaultTailscaledStateFile();
  const std::string legacy_dir = Path("localappdata/Lumenfield/Tessel");
  ASSERT_TRUE(paths::MkStateDir(legacy_dir).has_value());
  WriteText(legacy, R"({"_machinekey": "bWs="})");

  // The plain and sealed forms both start from the same legacy file. That works only because the
  // takeover copies it, as the last check of each round confirms; the target left by the first
  // round is removed before the second.
  for (bool sealed : {false, true}) {
    SCOPED_TRACE(sealed);
    fakeseal::Reset();
    (void)base::RemoveFile(path);
    // A fresh recorder per round keeps the first round's success line from satisfying the second
    // round's check.
    LogRecorder log;
    auto opened = New(log.Logf(), sealed ? "tpmseal:" + path : path);
    ASSERT_TRUE(opened.has_value()) << opened.error().Message();
    // The legacy text "bWs=" decodes to the two bytes "mk", so the value has come through the
    // takeover and, in the second round, the sealed store too.
    EXPECT_THAT((*opened)->ReadState("_machinekey").value(), Optional(B("mk")));
    EXPECT_THAT(log.Lines(),
                Contains(base::Format("TryConfigFileMigration: successfully migrated: from %v to %v", legacy, path)));
    EXPECT_TRUE(Exists(legacy));
  }
}

}  // namespace
}  // namespace store
