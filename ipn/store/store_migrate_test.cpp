/*
 * Exercises the in-place conversion of a state file between plain JSON and the sealed format,
 * where the form wanted is given by whether the path carries kSealedPrefix. A typical test writes
 * a file at path_, calls New or maybeMigrateLocalStateFile, then checks the file's content, the
 * temporary file beside it and the paths that fakeseal recorded. New is used where the opened
 * store or the wrapped error matters, the inner functions where only the conversion does. The last
 * test injects faults through FaultFileOps to stop the conversion at each recorded file step.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "atomicfile/fault_ops.h"
#include "atomicfile/replace_faults_test.h"
#include "base/format.h"
#include "ipn/store/helpers_test.h"
#include "ipn/store/store_internal.h"
#include "paths/paths.h"

namespace store {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;

// Tests compare files with this byte for byte, so it has to match the plain store's output
// exactly: two-space indent, keys in order, padded base64 and no newline at the end.
constexpr std::string_view kPlainText = "{\n  \"_machinekey\": \"bWs=\",\n  \"profile\": \"cHJvZg==\"\n}";
// The same two entries decoded: "bWs=" is "mk" and "cHJvZg==" is "prof". Change both constants
// together.
const fakeseal::Entries kEntries = {{"_machinekey", "mk"}, {"profile", "prof"}};

// Holds the two paths the tests watch. tmp_ has to be the name the conversion really uses; with
// another name the checks that no temporary file remains would pass without proving anything.
class StoreMigrationTest : public ScratchTest {
 protected:
  void SetUp() override {
    // Overriding SetUp hides the base version, so it has to be called explicitly.
    ScratchTest::SetUp();
    path_ = Path("server-state.conf");
    tmp_ = path_ + ".tmp";
  }

  // The prefix is only part of the path handed to the store code. The file on disk stays at p,
  // which is why file checks use path_ without it.
  std::string Sealed(const std::string& p) const { return std::string(kSealedPrefix) + p; }

  std::string path_, tmp_;
};

TEST_F(StoreMigrationTest, PlainFileOpenedSealedIsSealedInPlace) {
  WriteText(path_, kPlainText);
  auto opened = New(log_.Logf(), Sealed(path_));
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  EXPECT_EQ((*opened)->TypeName(), "*fakeseal.Store");
  EXPECT_THAT(fakeseal::ReadSealedFile(path_).value(), kEntries);
  EXPECT_FALSE(Exists(tmp_));
  // The target is the temporary file; the store handed back opens the result.
  EXPECT_THAT(fakeseal::openedPaths(), ElementsAre(Sealed(tmp_), Sealed(path_)));
  // One whole rewrite of the target per entry.
  EXPECT_EQ(fakeseal::writeCount(), 2);
  EXPECT_THAT(log_.Lines(), ElementsAre(base::Format("migrated %q from plaintext to TPM-sealed format", path_)));
  EXPECT_THAT((*opened)->ReadState("profile").value(), Optional(B("prof")));
}

// The sealed source is opened under its own path. The plain temporary store does not go through
// the sealed provider, so a single opened path is recorded here, against two when sealing.
TEST_F(StoreMigrationTest, SealedFileOpenedPlainIsUnsealedInPlace) {
  WriteText(path_, fakeseal::SealedFileText(kEntries));
  auto opened = New(log_.Logf(), path_);
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  EXPECT_EQ((*opened)->TypeName(), "*store.FileStore");
  EXPECT_EQ(FileText(path_), kPlainText);
  EXPECT_FALSE(Exists(tmp_));
  EXPECT_THAT(fakeseal::openedPaths(), ElementsAre(Sealed(path_)));
  EXPECT_THAT(log_.Lines(), ElementsAre(base::Format("migrated %q from TPM-sealed to plaintext format", path_)));
  EXPECT_THAT((*opened)->ReadState("_machinekey").value(), Optional(B("mk")));
}

// Detection goes by the set of top-level members, not by their values: data, key and nonce
// together, with nothing else, mark a sealed file. One member more or one fewer makes the file
// plain, so opening it by a plain path needs no conversion.
TEST_F(StoreMigrationTest, FileAlreadyInTheWantedFormIsLeftAlone) {
  struct Case {
    const char* name;
    std::string content;
    bool sealed_path;
  };
  const Case cases[] = {
      {"plain file, plain path", std::string(kPlainText), false},
      {"sealed file, sealed path", fakeseal::SealedFileText(kEntries), true},
      {"four members, plain path", R"({"data": "", "key": "", "nonce": "", "extra": ""})", false},
      {"machine key beside the three, plain path", R"({"data":"","key":"","nonce":"","_machinekey":""})", false},
      {"only two of the three, plain path", R"({"data": "", "key": ""})", false},
      {"null, plain path", "null", false},
      {"empty object, plain path", "{}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakeseal::Reset();
    WriteText(path_, c.content);
    std::string path = c.sealed_path ? Sealed(path_) : path_;
    auto migrated = maybeMigrateLocalStateFile(log_.Logf(), path);
    ASSERT_TRUE(migrated.has_value()) << migrated.error().Message();
    // Comparing the raw text also catches a rewrite that keeps the entries but changes the
    // spacing, since several rows are not laid out as the plain store would write them.
    EXPECT_EQ(FileText(path_), c.content);
    EXPECT_THAT(fakeseal::openedPaths(), IsEmpty());
    EXPECT_FALSE(Exists(tmp_));
  }
  EXPECT_THAT(log_.Lines(), IsEmpty());
}

// A state file that does not exist yet is a success, not a read error, and the check itself must
// not create one.
TEST_F(StoreMigrationTest, MissingFileNeedsNothingInEitherDirection) {
  for (const std::string& path : {path_, Sealed(path_)}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(maybeMigrateLocalStateFile(log_.Logf(), path).has_value());
    EXPECT_FALSE(Exists(path_));
    EXPECT_FALSE(Exists(tmp_));
  }
  EXPECT_THAT(fakeseal::openedPaths(), IsEmpty());
}

TEST_F(StoreMigrationTest, FileWithAFourthMemberIsPlainAndGetsSealed) {
  // The values decode to "1", "2", "3" and "4". Three of the names are those of a sealed file, so
  // only the fourth member keeps this from being taken as already sealed, which would leave it
  // unconverted.
  WriteText(path_, R"({"data": "MQ==", "key": "Mg==", "nonce": "Mw==", "other": "NA=="})");
  auto opened = New(log_.Logf(), Sealed(path_));
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  EXPECT_THAT(fakeseal::ReadSealedFile(path_).value(),
              (fakeseal::Entries{{"data", "1"}, {"key", "2"}, {"nonce", "3"}, {"other", "4"}}));
}

TEST_F(StoreMigrationTest, NullFileGetsSealedAsAnEmptyStore) {
  // null parses as a map without entries, unlike an empty file, which is a parse error.
  WriteText(path_, "null");
  auto opened = New(log_.Logf(), Sealed(path_));
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  // With no entries there is nothing to copy, yet a readable sealed file must still result.
  EXPECT_THAT(fakeseal::ReadSealedFile(path_).value(), IsEmpty());
  EXPECT_FALSE(Exists(tmp_));
}

TEST_F(StoreMigrationTest, UnparsableFileFailsInBothDirections) {
  // In order: no value at all, no JSON, a wrong top-level type, a truncated object, and a second
  // value after a complete one.
  const char* contents[] = {"", "not json", "[1, 2]", "{\"a\": 1", "{} {}"};
  for (const char* content : contents) {
    // Both directions must fail alike, because the content has to be parsed before it can be told
    // whether a conversion is needed.
    for (bool sealed : {false, true}) {
      SCOPED_TRACE(base::Format("%q sealed=%v", content, sealed));
      WriteText(path_, content);
      auto migrated = maybeMigrateLocalStateFile(log_.Logf(), sealed ? Sealed(path_) : path_);
      ASSERT_FALSE(migrated.has_value());
      const std::string prefix = base::Format("failed to unmarshal %q: ", path_);
      EXPECT_TRUE(migrated.error().Message().starts_with(prefix)) << migrated.error().Message();
      ASSERT_NE(migrated.error().Cause(), nullptr);
      // The message must be exactly the prefix followed by the cause's message, so the cause stays
      // available on its own and nothing is lost or added in wrapping.
      EXPECT_EQ(prefix + migrated.error().Cause()->Message(), migrated.error().Message());
      EXPECT_EQ(FileText(path_), content);
    }
  }
}

// An empty array has no entries either, but it must not pass for an empty store as null does.
TEST_F(StoreMigrationTest, ArrayIsNotAnObject) {
  WriteText(path_, "[]");
  auto migrated = maybeMigrateLocalStateFile(log_.Logf(), path_);
  ASSERT_FALSE(migrated.has_value());
  EXPECT_EQ(migrated.error().Message(),
            base::Format("failed to unmarshal %q: json: cannot decode array into map", path_));
}

TEST_F(StoreMigrationTest, UnreadableFileFailsWithTheReadErrorUnchanged) {
  // A directory at the state path makes the read fail with something other than "not found", which
  // would count as success.
  ASSERT_TRUE(paths::MkStateDir(path_).has_value());
  // The expected text is taken from a real read, since its wording depends on the platform.
  auto want = base::ReadFile(path_);
  ASSERT_FALSE(want.has_value());
  auto migrated = maybeMigrateLocalStateFile(log_.Logf(), path_);
  ASSERT_FALSE(migrated.has_value());
  EXPECT_EQ(migrated.error().Message(), want.error().Message());
}

TEST_F(StoreMigrationTest, WithoutASealedProviderConversionIsRefused) {
  for (bool sealed : {false, true}) {
    SCOPED_TRACE(sealed);
    // The content is the opposite of the wanted form, so a conversion is needed in both rounds and
    // the null provider matters.
    std::string content = sealed ? std::string(kPlainText) : fakeseal::SealedFileText(kEntries);
    WriteText(path_, content);
    auto migrated =
        maybeMigrateLocalStateFileWith(log_.Logf(), sealed ? Sealed(path_) : path_, nullptr, atomicfile::RealFileOps());
    ASSERT_FALSE(migrated.has_value());
    EXPECT_EQ(migrated.error().Message(), "this build does not support TPM integration");
    EXPECT_EQ(FileText(path_), content);
    EXPECT_FALSE(Exists(tmp_));
  }
}

// Each row breaks a different stage: opening the source, listing it, opening the target or writing
// to it. Whatever the stage, the original must stay byte for byte and the temporary file must be
// gone. An error from opening a store names the file concerned, tmp_ for the target and path_ for
// the source.
TEST_F(StoreMigrationTest, FailedConversionLeavesTheFileAsItWas) {
  struct Case {
    const char* name;
    bool to_sealed;
    std::string content;
    fakeseal::Behaviour behaviour;
    std::string want;
  };
  // This is valid JSON and an object, so it passes the format check. Only loading it as a plain
  // store fails, because 7 is not a base64 string.
  const std::string bad_plain = R"({"_machinekey": "bWs=", "n": 7})";
  const Case cases[] = {
      {"sealed target cannot be opened",
       true,
       std::string(kPlainText),
       {.open_error = "no TPM here"},
       base::Format("newTPMStore(%q): no TPM here", tmp_)},
      {"sealed target write fails",
       true,
       std::string(kPlainText),
       {.writes_before_failure = 1},
       std::string(fakeseal::kWriteFailure)},
      {"plain source cannot be opened",
       true,
       bad_plain,
       {},
       base::Format("NewFileStore(%q): json: cannot decode number into bytes", path_)},
      {"sealed source cannot be opened",
       false,
       fakeseal::SealedFileText(kEntries),
       {.open_error = "no TPM here"},
       base::Format("newTPMStore(%q): no TPM here", path_)},
      {"sealed source cannot be listed",
       false,
       fakeseal::SealedFileText(kEntries),
       {.not_exportable = true},
       "*mem.Store does not implement the exportableStore interface"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakeseal::Reset();
    // The whole behaviour is replaced, so a row with {} also drops the settings of the row before.
    // In the row with writes_before_failure = 1, the first of the two entries is written and the
    // second fails, leaving a half-filled target to clean up.
    fakeseal::behaviour() = c.behaviour;
    WriteText(path_, c.content);
    auto migrated = maybeMigrateLocalStateFile(log_.Logf(), c.to_sealed ? Sealed(path_) : path_);
    ASSERT_FALSE(migrated.has_value());
    EXPECT_EQ(migrated.error().Message(), c.want);
    EXPECT_EQ(FileText(path_), c.content);
    EXPECT_FALSE(Exists(tmp_));
  }
  EXPECT_THAT(log_.Lines(), IsEmpty());
}

TEST_F(StoreMigrationTest, FailuresThroughNewAreWrappedByDirection) {
  struct Case {
    bool to_sealed;
    std::string content;
    std::string want_prefix;
  };
  const Case cases[] = {
      {true, std::string(kPlainText), "failed to migrate existing state file to TPM-sealed format: "},
      {false, fakeseal::SealedFileText(kEntries),
       "failed to migrate existing TPM-sealed state file to plaintext format: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to_sealed);
    fakeseal::Reset();
    fakeseal::behaviour().open_error = "no TPM here";
    WriteText(path_, c.content);
    auto opened = New(log_.Logf(), c.to_sealed ? Sealed(path_) : path_);
    ASSERT_FALSE(opened.has_value());
    // The provider opens the target when sealing and the source when unsealing, hence the
    // different path in the message.
    std::string inner = base::Format("newTPMStore(%q): no TPM here", c.to_sealed ? tmp_ : path_);
    EXPECT_EQ(opened.error().Message(), c.want_prefix + inner);
    ASSERT_NE(opened.error().Cause(), nullptr);
    EXPECT_EQ(opened.error().Cause()->Message(), inner);
    EXPECT_EQ(FileText(path_), c.content);
    EXPECT_FALSE(Exists(tmp_));
  }
}

TEST_F(StoreMigrationTest, PlainTargetThatCannotBeOpenedIsReportedWithTheTemporaryPath) {
  // A directory where the temporary file should go: it cannot be read, nor
  // removed as a file, and must survive the attempt.
  ASSERT_TRUE(paths::MkStateDir(tmp_).has_value());
  // Read beforehand so that the expected message carries this platform's own wording.
  auto read_error = base::ReadFile(tmp_);
  ASSERT_FALSE(read_error.has_value());
  std::string content = fakeseal::SealedFileText(kEntries);
  WriteText(path_, content);
  auto migrated = maybeMigrateLocalStateFile(log_.Logf(), path_);
  ASSERT_FALSE(migrated.has_value());
  EXPECT_EQ(migrated.error().Message(), base::Format("NewFileStore(%q): %v", tmp_, read_error.error()));
  EXPECT_EQ(FileText(path_), content);
  ASSERT_TRUE(base::Stat(tmp_).has_value());
  EXPECT_EQ(base::Stat(tmp_)->kind, base::FileKind::kDirectory);
}

// An earlier interrupted run can leave a temporary file behind. If the target store loaded it,
// "stale" would be carried into the result, so the comparison with exactly kEntries would fail.
TEST_F(StoreMigrationTest, LeftoverTemporaryFileDoesNotSeedTheTarget) {
  struct Case {
    const char* name;
    bool to_sealed;
    std::string content;
    std::string leftover;
  };
  const Case cases[] = {
      {"to sealed", true, std::string(kPlainText), fakeseal::SealedFileText({{"stale", "old"}})},
      {"to plain", false, fakeseal::SealedFileText(kEntries), R"({"stale": "b2xk"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakeseal::Reset();
    WriteText(path_, c.content);
    WriteText(tmp_, c.leftover);
    auto opened = New(log_.Logf(), c.to_sealed ? Sealed(path_) : path_);
    ASSERT_TRUE(opened.has_value()) << opened.error().Message();
    if (c.to_sealed) {
      EXPECT_THAT(fakeseal::ReadSealedFile(path_).value(), kEntries);
    } else {
      EXPECT_EQ(FileText(path_), kPlainText);
    }
    EXPECT_FALSE(Exists(tmp_));
  }
}

TEST_F(StoreMigrationTest, RoundTripKeepsEveryEntryWithBytes) {
  // "AP8=" decodes to the bytes 00 FF: a NUL and a byte that is not valid UTF-8, which would
  // expose any handling of values as C strings or text.
  WriteText(path_, R"({"_machinekey": "bWs=", "bin": "AP8=", "empty": ""})");
  ASSERT_TRUE(New(log_.Logf(), Sealed(path_)).has_value());
  EXPECT_THAT(fakeseal::ReadSealedFile(path_).value(),
              (fakeseal::Entries{{"_machinekey", "mk"}, {"bin", std::string("\0\xff", 2)}, {"empty", ""}}));
  auto opened = New(log_.Logf(), path_);
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  // The empty entry does not come back: for the plain store, empty bytes for
  // a key it does not have are no change.
  EXPECT_EQ(FileText(path_), "{\n  \"_machinekey\": \"bWs=\",\n  \"bin\": \"AP8=\"\n}");
}

// The conversion in either direction, stopped at each of its file steps (the
// plain stores' writes and the final replace) by a failure, a crash or a
// power loss, and its final replace failed in every way this platform's
// replace can fail after taking the state file away: the file keeps its old
// form or has its new one, whole, or the error names the file that holds the
// new one, and that file is kept.
TEST_F(StoreMigrationTest, NothingIsLostAtAnyStep) {
  using atomicfile::Fault;
  using atomicfile::FaultFileOps;
  using atomicfile::Op;
  // before and after are the only two whole contents the state file may hold.
  struct Direction {
    const char* name;
    bool to_sealed;
    std::string before, after;
  };
  const Direction directions[] = {
      {"to sealed", true, std::string(kPlainText), fakeseal::SealedFileText(kEntries)},
      {"to plain", false, fakeseal::SealedFileText(kEntries), std::string(kPlainText)},
  };
  for (const Direction& d : directions) {
    SCOPED_TRACE(d.name);
    std::string path = d.to_sealed ? Sealed(path_) : path_;
    auto convert = [&](FaultFileOps& ops) {
      return maybeMigrateLocalStateFileWith(log_.Logf(), path, lookupProvider(kSealedPrefix), ops);
    };
    // The steps of an undisturbed conversion.
    std::vector<Op> steps;
    {
      WriteText(path_, d.before);
      FaultFileOps ops(atomicfile::RealFileOps());
      auto converted = convert(ops);
      ASSERT_TRUE(converted.has_value()) << converted.error().Message();
      ASSERT_EQ(FileText(path_), d.after);
      // The recorded calls become the list of places to inject faults, so a step added to the
      // conversion is covered without changing this test.
      steps = ops.Calls();
      ASSERT_FALSE(steps.empty());
    }

    struct Case {
      std::string name;
      // Builds the faults when the case runs, since Inject takes them by move.
      std::function<std::vector<Fault>()> faults;
      bool succeeds = false;
    };
    std::vector<Case> cases;
    // Counts calls per operation, because a fault is addressed by operation and occurrence,
    // starting at 1. For steps replace, move, replace the numbers would be 1, 1, 2.
    std::map<Op, int> seen;
    for (Op op : steps) {
      int occurrence = ++seen[op];
      for (auto action : {Fault::Action::kFail, Fault::Action::kCrash, Fault::Action::kPowerLoss}) {
        for (auto when : {Fault::When::kBefore, Fault::When::kAfter}) {
          // A plain failure is injected only before the step; a crash or power loss is tried on
          // both sides of it.
          if (action == Fault::Action::kFail && when == Fault::When::kAfter) continue;
          Fault f{.op = op, .occurrence = occurrence, .action = action, .when = when};
          cases.push_back({base::Format("%v #%v action %v when %v", atomicfile::OpName(op), occurrence,
                                        static_cast<int>(action), static_cast<int>(when)),
                           [f] { return std::vector<Fault>{f}; }});
        }
      }
    }
    // The final replace is the last one; a move after it comes after every
    // move of the temporary file's own writes.
    const int final_replace = static_cast<int>(std::count(steps.begin(), steps.end(), Op::kReplace));
    // If the undisturbed run made two moves, the fallback move after the failed replace is number
    // 3.
    const int next_move = static_cast<int>(std::count(steps.begin(), steps.end(), Op::kMove)) + 1;
    for (const atomicfile::StrandingFailure& s : atomicfile::StrandingReplaceFailures()) {
      // s is captured by value because it belongs to this loop, while the cases run after it. The
      // names captured by reference outlive them.
      cases.push_back({s.name + ", then moved in",
                       [&, s] { return std::vector<Fault>{atomicfile::StrandingFault(s, path_, final_replace)}; },
                       true});
      cases.push_back({s.name + ", then the move fails", [&, s] {
                         return std::vector<Fault>{atomicfile::StrandingFault(s, path_, final_replace),
                                                   {.op = Op::kMove, .occurrence = next_move}};
                       }});
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      fakeseal::Reset();
      // Clears what the previous case may have left, including the set-aside copy. Some of these
      // files usually do not exist, so the results are ignored.
      for (const std::string& p : {path_, tmp_, path_ + ".replaced~"}) (void)base::RemoveFile(p);
      WriteText(path_, d.before);
      bool crashed = false;
      base::Result<void> converted;
      {
        FaultFileOps ops(atomicfile::RealFileOps());
        for (Fault& f : c.faults()) ops.Inject(std::move(f));
        try {
          converted = convert(ops);
        } catch (const atomicfile::Crash&) {
          crashed = true;
        }
      }
      // After a crash there is no result to consult, so null is passed and the files alone have to
      // show that nothing was lost.
      atomicfile::ExpectNothingLost(path_, d.before, d.after, crashed ? nullptr : &converted);
      if (!crashed) {
        EXPECT_EQ(converted.has_value(), c.succeeds) << (converted ? "" : converted.error().Message());
        // The temporary file may remain only when the error says it holds the new content. The
        // check of converted comes first because error() applies only to a failed result. After a
        // crash a leftover is acceptable and is not checked here.
        EXPECT_EQ(Exists(tmp_), !converted && converted.error().Is(atomicfile::kErrReplacementStranded));
      }
    }
  }
}

}  // namespace
}  // namespace store
