/*
 * Tests the TPM-sealed state store on real files in a scratch directory, with simulated TPMs
 * behind it. Most tests open a store with newStore, change it through WriteState and then look at
 * the file, either by opening a second store on the same path or by parsing the record. That
 * second look matters because a store answers reads from memory, which can differ from the file
 * after a failed write. Whether a file was rewritten is judged by comparing its bytes before and
 * after. Failures are checked as a chain of messages, from the outermost error inwards.
 */
#include "feature/tpm/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/format.h"
#include "feature/tpm/sealed_file.h"
#include "feature/tpm/simulator_test.h"
#include "feature/tpm/tpm.h"
#include "feature/tpm/tpm2/tpm2.h"
#include "ipn/encrypted_store.h"
#include "harness/env.h"
#include "harness/result_matchers.h"
#include "harness/swtpm.h"
#include "harness/scratch_dir.h"

namespace tpm {
namespace {

namespace fs = std::filesystem;

base::Bytes B(std::string_view s) { return base::Bytes(s.begin(), s.end()); }

std::string Text(const base::Bytes& b) { return std::string(b.begin(), b.end()); }

// Any failure to read gives nullopt, so a missing file stays distinct from an empty one, which
// gives an empty string.
std::optional<std::string> FileText(const std::string& path) {
  auto bytes = base::ReadFile(path);
  if (!bytes) return std::nullopt;
  return Text(*bytes);
}

// ASSERT leaves just this helper when the write fails; the calling test carries on, already marked
// as failed.
void WriteText(const std::string& path, std::string_view text) {
  ASSERT_TRUE(base::WriteFilePlain(path, base::AsBytes(text), 0600).has_value()) << path;
}

class LogRecorder {
 public:
  // The callable holds a pointer to the recorder, so the recorder must outlive whatever keeps the
  // callable. The tests declare it before the store, which is then destroyed first.
  base::Logf Logf() {
    return [this](std::string_view line) { lines_.emplace_back(line); };
  }
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// Every entry of a store, read through All.
std::map<std::string, store::Value> Entries(store::StateStore& s) {
  std::map<std::string, store::Value> entries;
  // Enumeration belongs to a separate interface, hence the cast. A store without it records a
  // failure and yields an empty map, so the caller does not crash.
  auto* exportable = dynamic_cast<store::ExportableStore*>(&s);
  EXPECT_NE(exportable, nullptr);
  if (exportable == nullptr) return entries;
  exportable->All([&](const store::StateKey& k, const store::Value& v) {
    entries.emplace(k, v);
    // True asks for the next entry; false would end the enumeration early.
    return true;
  });
  return entries;
}

// Tests against the main simulator, each in its own scratch directory.
class TPMStoreTest : public SimulatorTest {
 protected:
  std::unique_ptr<store::StateStore> Open(const std::string& path) {
    auto opened = newStore(base::DiscardLog(), path);
    // ASSERT cannot be used in a function that returns a value. A failed opening is recorded here
    // and becomes nullptr, which callers must test before using the store.
    EXPECT_TRUE(opened.has_value()) << opened.error().Message();
    return opened ? std::move(*opened) : nullptr;
  }

  // The sealed file at `path`, read back through its record.
  static encryptedData SealedFile(const std::string& path) {
    auto text = FileText(path);
    EXPECT_TRUE(text.has_value()) << path;
    // An unreadable file is passed on as empty text, so parsing fails too and the result is an
    // empty record without a Key.
    auto parsed = parseEncryptedData(path, text.value_or(""));
    EXPECT_TRUE(parsed.has_value()) << parsed.error().Message();
    return parsed ? std::move(*parsed) : encryptedData{};
  }
};

TEST_F(TPMStoreTest, MissingFileBecomesASealedEmptyStore) {
  LogRecorder log;
  auto created = newStore(log.Logf(), Path());
  ASSERT_TRUE(created.has_value()) << created.error().Message();
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"tpm.newStore: initializing state file"});
  EXPECT_EQ(Entries(**created), (std::map<std::string, store::Value>{}));
  ExpectNothingLoaded();

  encryptedData sealed = SealedFile(Path());
  // Key is optional, so it has to be present before the next lines read through it.
  ASSERT_TRUE(sealed.Key.has_value());
  EXPECT_FALSE(sealed.Key->Private.empty());
  EXPECT_FALSE(sealed.Key->Public.empty());
  EXPECT_EQ(sealed.Nonce.size(), 24u);
  // 18 bytes in all: the ciphertext is as long as the plaintext, and the tag adds 16.
  EXPECT_EQ(sealed.Data.size(), 16u + 2u) << "a tag and the two bytes {}";
  // The file is exactly the record written back: compact, in member order.
  EXPECT_EQ(FileText(Path()), marshalEncryptedData(sealed).value_or(""));

  LogRecorder again;
  auto reopened = newStore(again.Logf(), Path());
  ASSERT_TRUE(reopened.has_value()) << reopened.error().Message();
  // Silence here shows that the existing file was loaded and not initialized a second time.
  EXPECT_EQ(again.Lines(), std::vector<std::string>{});
  EXPECT_EQ(Entries(**reopened), (std::map<std::string, store::Value>{}));
  EXPECT_EQ((*reopened)->TypeName(), "*tpm.tpmStore");
  // Other code can discover these abilities by casting from the plain store interface, so the
  // concrete type has to provide both.
  EXPECT_NE(dynamic_cast<ipn::EncryptedStateStore*>(reopened->get()), nullptr);
  EXPECT_NE(dynamic_cast<store::ExportableStore*>(reopened->get()), nullptr);
}

TEST_F(TPMStoreTest, PrefixedAndBarePathsOpenTheSameFile) {
  auto prefixed = Open("tpmseal:" + Path());
  ASSERT_TRUE(prefixed);
  ASSERT_TRUE(prefixed->WriteState("k", B("from the prefixed path")).has_value());
  auto bare = Open(Path());
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->ReadState("k").value_or(std::nullopt), B("from the prefixed path"));
  ASSERT_TRUE(bare->WriteState("k", B("from the bare path")).has_value());
  // A fresh store is needed here: `prefixed` answers from what it holds in memory and would not
  // show a write made through `bare`.
  auto prefixedAgain = Open("tpmseal:" + Path());
  ASSERT_TRUE(prefixedAgain);
  EXPECT_EQ(prefixedAgain->ReadState("k").value_or(std::nullopt), B("from the bare path"));
  // No file named after the prefix anywhere.
  EXPECT_FALSE(fs::exists(dir_->Join("tpmseal:state.conf")));
}

TEST_F(TPMStoreTest, ReadWriteRemoveAndEnumerate) {
  auto s = Open(Path());
  ASSERT_TRUE(s);
  // A zero byte and bytes that are not valid UTF-8 show that values survive the trip through the
  // file's text form unchanged.
  const base::Bytes binary = {0x00, 0xFF, 0x80, 0x0A};
  ASSERT_TRUE(s->WriteState("_machinekey", B("privkey:01")).has_value());
  ASSERT_TRUE(s->WriteState("profile-1", binary).has_value());
  ASSERT_TRUE(s->WriteState("gone", B("soon")).has_value());
  // The key must exist before it is emptied: writing an empty value to a missing key changes
  // nothing, as UnchangedValuesDoNotRewriteTheFile checks.
  ASSERT_TRUE(s->WriteState("empty", B("x")).has_value());
  ASSERT_TRUE(s->WriteState("empty", base::Bytes()).has_value());
  // nullopt removes the key, while the empty value one line up keeps it with no bytes.
  ASSERT_TRUE(s->WriteState("gone", std::nullopt).has_value());

  auto missing = s->ReadState("gone");
  EXPECT_THAT(missing, harness::FailedWith(store::kErrStateNotExist, "no state with given ID"));

  // A read gives a copy: changing it leaves the store alone.
  auto read = s->ReadState("profile-1");
  // Two layers are checked: the read succeeded, and it returned a value.
  ASSERT_TRUE(read.has_value() && read->has_value());
  (**read)[0] = 0x55;
  EXPECT_EQ(s->ReadState("profile-1").value_or(std::nullopt), binary);

  const std::map<std::string, store::Value> want = {
      {"_machinekey", B("privkey:01")}, {"empty", base::Bytes()}, {"profile-1", binary}};
  EXPECT_EQ(Entries(*s), want);

  // The file holds the same, in the plaintext's layout.
  auto reopened = Open(Path());
  ASSERT_TRUE(reopened);
  EXPECT_EQ(Entries(*reopened), want);
  EXPECT_EQ(reopened->ReadState("empty").value_or(std::nullopt), base::Bytes());

  // The visitor stops the enumeration by answering false.
  int visits = 0;
  // Casting to a reference throws if the interface is missing, so there is no null to test for.
  dynamic_cast<store::ExportableStore&>(*reopened).All([&](const store::StateKey&, const store::Value&) {
    ++visits;
    return false;
  });
  // The store holds three entries, so a single visit proves that the answer false was obeyed.
  EXPECT_EQ(visits, 1);
}

// Writers are serialised, so concurrent writes of different keys all reach
// the file, and readers meanwhile see either the old or the new value.
TEST_F(TPMStoreTest, ConcurrentWritesAllReachTheFile) {
  auto s = Open(Path());
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->WriteState("shared", B("before")).has_value());
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 3; ++t) {
    // `t` is copied because the loop goes on changing it. The rest is captured by reference, which
    // holds because the threads are joined before those objects go away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) {
        std::string k = "thread-" + std::to_string(t) + "-" + std::to_string(i);
        // Threads just count failures in the atomic; the check on the count is made once, after
        // the join.
        if (!s->WriteState(k, B(k))) ++failures;
      }
    });
  }
  threads.emplace_back([&] {
    if (!s->WriteState("shared", B("after"))) ++failures;
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      auto v = s->ReadState("shared");
      // "shared" was written before the threads started, so an absent value counts as a failure as
      // well.
      if (!v || (*v != B("before") && *v != B("after"))) ++failures;
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);

  // Read back from the file rather than from `s`, whose memory would hold the keys even if a later
  // write had dropped some from the file. Nine thread keys and "shared" make ten.
  auto reopened = Open(Path());
  ASSERT_TRUE(reopened);
  std::map<std::string, store::Value> want = {{"shared", B("after")}};
  for (int t = 0; t < 3; ++t) {
    for (int i = 0; i < 3; ++i) {
      std::string k = "thread-" + std::to_string(t) + "-" + std::to_string(i);
      want[k] = B(k);
    }
  }
  EXPECT_EQ(Entries(*reopened), want);
}

TEST_F(TPMStoreTest, UnchangedValuesDoNotRewriteTheFile) {
  auto s = Open(Path());
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->WriteState("k", B("v")).has_value());
  // Every rewrite draws a new nonce, so unchanged bytes mean no write.
  const auto before = FileText(Path());
  struct Case {
    std::string name;
    std::string key;
    store::Value value;
  };
  for (const Case& c : std::vector<Case>{
           {"the same value again", "k", B("v")},
           {"an empty value for a missing key", "missing", base::Bytes()},
           {"an absent value for a missing key", "missing", std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(s->WriteState(c.key, c.value).has_value());
    // A store that sealed again would change the nonce and with it the file, even for identical
    // contents.
    EXPECT_EQ(FileText(Path()), before);
  }
  // The empty write must not have created the key in memory either, where the unchanged file would
  // not reveal it.
  auto missing = s->ReadState("missing");
  EXPECT_THAT(missing, harness::FailedWith(store::kErrStateNotExist));

  ASSERT_TRUE(s->WriteState("k", std::nullopt).has_value());
  // Removing an existing key is a real change, in contrast to removing a missing one above.
  EXPECT_NE(FileText(Path()), before);
  auto reopened = Open(Path());
  ASSERT_TRUE(reopened);
  EXPECT_EQ(Entries(*reopened), (std::map<std::string, store::Value>{}));
}

TEST_F(TPMStoreTest, EveryWriteSealsTheSameDataKeyAfresh) {
  auto s = Open(Path());
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->WriteState("k", B("one")).has_value());
  // Parsed at once, because the next write replaces the file.
  encryptedData first = SealedFile(Path());
  ASSERT_TRUE(s->WriteState("k", B("two")).has_value());
  encryptedData second = SealedFile(Path());
  ASSERT_TRUE(first.Key && second.Key);

  EXPECT_NE(first.Nonce, second.Nonce);
  // The data key is sealed anew with each write, so both halves of the sealed object differ
  // although the secret inside is the same.
  EXPECT_NE(first.Key->Private, second.Key->Private);
  EXPECT_NE(first.Key->Public, second.Key->Public);

  auto firstKey = tpmUnseal(base::DiscardLog(), *first.Key);
  ASSERT_TRUE(firstKey.has_value()) << firstKey.error().Message();
  auto secondKey = tpmUnseal(base::DiscardLog(), *second.Key);
  ASSERT_TRUE(secondKey.has_value()) << secondKey.error().Message();
  EXPECT_EQ(firstKey->size(), 32u);
  // The key belongs to the store and not to a single write: two different sealed objects yield the
  // same 32 bytes.
  EXPECT_EQ(*firstKey, *secondKey);
  ExpectNothingLoaded();

  // The older file's box still opens under the same key.
  auto old = unseal(base::DiscardLog(), *first.Key, first.Nonce, first.Data);
  ASSERT_TRUE(old.has_value()) << old.error().Message();
  // Values are stored as base64 inside a JSON object: "b25l" is the three bytes of "one".
  EXPECT_EQ(Text(old->Data), R"({"k":"b25l"})");
}

TEST_F(TPMStoreTest, ReopensAfterTheTPMRestarts) {
  {
    auto s = Open(Path());
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->WriteState("_machinekey", B("privkey:02")).has_value());
  }
  // The first store is already gone, so nothing but the file carries over. The sealed key in it
  // must load again in the restarted TPM.
  auto restarted = harness::RestartSimulator(sims_.main);
  ASSERT_TRUE(restarted.has_value()) << restarted.error().Message();
  auto s = Open(Path());
  ASSERT_TRUE(s);
  EXPECT_EQ(Entries(*s), (std::map<std::string, store::Value>{{"_machinekey", B("privkey:02")}}));
}

TEST_F(TPMStoreTest, AnotherComputersFileFailsToLoad) {
  {
    // Within this scope the other simulator acts as the computer's TPM, so the file is sealed to
    // that one. Afterwards the main simulator is in use again and has to refuse it.
    harness::ScopedTPM other(sims_.other);
    auto s = Open(Path());
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->WriteState("k", B("v")).has_value());
  }
  const auto before = FileText(Path());
  auto opened = newStore(base::DiscardLog(), Path());
  ASSERT_FALSE(opened.has_value());
  std::vector<std::string> chain = Chain(opened.error());
  // Guards the indexing below. Each entry is the message of one error in the chain, so it repeats
  // the end of the one before it, without the outer prefix.
  ASSERT_GE(chain.size(), 4u);
  EXPECT_TRUE(
      chain[0].starts_with("failed to unseal state file: failed to unseal encryption key with TPM: "
                           "tpm2.Load: "))
      << chain[0];
  EXPECT_TRUE(chain[1].starts_with("failed to unseal encryption key with TPM: tpm2.Load: ")) << chain[1];
  EXPECT_TRUE(chain[2].starts_with("tpm2.Load: ")) << chain[2];
  // The TPM's own response code must stay reachable through the wrappers, both as a kind and as a
  // typed error.
  EXPECT_TRUE(opened.error().Is(tpm2::kErrResponseCode));
  EXPECT_NE(opened.error().As<tpm2::ResponseCodeError>(), nullptr);
  // A file that cannot be opened here may still be good on its own computer, so it must not be
  // replaced.
  EXPECT_EQ(FileText(Path()), before);
}

TEST_F(TPMStoreTest, DamagedFiles) {
  {
    auto s = Open(Path());
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->WriteState("k", B("v")).has_value());
  }
  const encryptedData good = SealedFile(Path());
  // Changes one field of a good record and leaves the others valid, so a refusal can be due to
  // that field alone.
  auto withData = [&](base::Bytes data) {
    encryptedData e = good;
    e.Data = std::move(data);
    return marshalEncryptedData(e).value_or("");
  };
  auto withNonce = [&](base::Bytes nonce) {
    encryptedData e = good;
    e.Nonce = std::move(nonce);
    return marshalEncryptedData(e).value_or("");
  };
  // Data starts with the 16-byte tag and the ciphertext follows. Here the plaintext {"k":"dg=="}
  // is 12 bytes, so Data has 28: the last byte is ciphertext and the first is tag. XOR with a
  // nonzero value is certain to change the byte.
  base::Bytes altered = good.Data;
  altered[altered.size() - 1] ^= 0x01;
  base::Bytes alteredTag = good.Data;
  alteredTag[0] ^= 0x80;
  base::Bytes longNonce = good.Nonce;
  longNonce.push_back(0);

  const std::string quoted = base::Quote(Path());
  struct Case {
    std::string name;
    std::string content;
    std::vector<std::string> chain;  // the messages from the outside in; a trailing "" matches any rest
  };
  // Damage is reported by where it shows. Altered data, or 15 bytes where the tag alone needs 16,
  // fails to unseal; a nonce one byte off names its actual length. Valid JSON without the sealed
  // fields, such as a plain state file or {}, is reported as not sealed, while an empty file is
  // not JSON at all.
  const std::vector<Case> cases = {
      {"one ciphertext byte altered",
       withData(altered),
       {"failed to unseal state file: failed to unseal data", "failed to unseal data"}},
      {"one tag byte altered",
       withData(alteredTag),
       {"failed to unseal state file: failed to unseal data", "failed to unseal data"}},
      {"data shorter than a tag",
       withData(base::Bytes(15, 1)),
       {"failed to unseal state file: failed to unseal data", "failed to unseal data"}},
      {"a nonce of 23 bytes",
       withNonce(base::Bytes(good.Nonce.begin(), good.Nonce.end() - 1)),
       {"failed to unseal state file: nonce should be 24 bytes long, got 23", "nonce should be 24 bytes long, got 23"}},
      {"a nonce of 25 bytes",
       withNonce(longNonce),
       {"failed to unseal state file: nonce should be 24 bytes long, got 25", "nonce should be 24 bytes long, got 25"}},
      {"a plain state file",
       "{\n  \"_machinekey\": \"cHJpdmtleTowMQ==\"\n}",
       {"state file " + quoted + " has not been TPM-sealed or is corrupt"}},
      {"an empty object", "{}", {"state file " + quoted + " has not been TPM-sealed or is corrupt"}},
      {"an empty file",
       "",
       {"failed to unmarshal state file: unexpected end of JSON input", "unexpected end of JSON input"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(Path(), c.content);
    LogRecorder log;
    auto opened = newStore(log.Logf(), Path());
    ASSERT_FALSE(opened.has_value());
    // Compares the whole chain, its length included, so an extra or missing wrapper fails too.
    EXPECT_EQ(Chain(opened.error()), c.chain);
    // In particular, the initialization message must not appear: a damaged file may not be treated
    // as a missing one.
    EXPECT_EQ(log.Lines(), std::vector<std::string>{});
    // The file is only read.
    EXPECT_EQ(FileText(Path()), c.content);
  }
}

TEST_F(TPMStoreTest, ContentsThatOpenButDoNotFit) {
  // The remaining 29 bytes are zero. The contents do not matter, just the length of 32.
  const std::array<uint8_t, 32> key = {1, 2, 3};
  struct Case {
    std::string name;
    // A function, so that sealing happens when the case runs and its failure can be reported under
    // the case's name.
    std::function<base::Result<encryptedData>()> make;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a plaintext that is not a map", [&] { return seal(base::DiscardLog(), key, base::AsBytes(R"(["k"])")); },
       "failed to parse state file: json: cannot decode array into map"},
      {"a sealed key of 16 bytes",
       [&]() -> base::Result<encryptedData> {
         // Starts from a complete, valid record and swaps in a key sealed from 16 bytes. The TPM
         // unseals it without complaint, so the store itself has to check the length.
         encryptedData e = TRY(seal(base::DiscardLog(), key, base::AsBytes("{}")));
         e.Key = TRY(tpmSeal(base::DiscardLog(), std::span(key).first(16)));
         return e;
       },
       "failed to unseal state file: unsealed key should be 32 bytes long, got 16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sealed = c.make();
    // Makes sure the record could be built, so that the failure expected below comes from opening
    // it.
    ASSERT_TRUE(sealed.has_value()) << sealed.error().Message();
    WriteText(Path(), marshalEncryptedData(*sealed).value_or(""));
    auto opened = newStore(base::DiscardLog(), Path());
    EXPECT_THAT(opened, harness::FailedWithMessage(c.message));
    ExpectNothingLoaded();
  }
}

TEST_F(TPMStoreTest, FileSystemFailures) {
  // A directory where the file should be cannot be read as one.
  ASSERT_TRUE(fs::create_directory(Path("a-directory")));
  // The path exists, so this must be reported as a failed open and not lead to a new store being
  // initialized.
  auto unreadable = newStore(base::DiscardLog(), Path("a-directory"));
  ASSERT_THAT(unreadable, harness::FailedWithMessage(
                              ::testing::StartsWith("failed to open " + base::Quote(Path("a-directory")) + ": ")));
  // The underlying error is kept as the cause, so callers can get at more than the text.
  EXPECT_NE(unreadable.error().Cause(), nullptr);

  // A file where the state directory should be.
  WriteText(Path("a-file"), "x");
  // The parent "a-file" is a regular file, so the directory "sub" cannot be created below it. The
  // failure must come from that step, before any state file is written.
  auto noDirectory = newStore(base::DiscardLog(), "tpmseal:" + dir_->Join("a-file/sub/state.conf"));
  ASSERT_THAT(noDirectory, harness::FailedWithMessage(::testing::StartsWith("creating state directory: ")));
  EXPECT_NE(noDirectory.error().Cause(), nullptr);
}

// A write whose sealing fails keeps the new value in memory and the previous
// file on disk.
TEST_F(TPMStoreTest, FailedWriteKeepsThePreviousFile) {
  auto s = Open(Path());
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->WriteState("k", B("old")).has_value());
  const auto before = FileText(Path());
  {
    // The TPM is absent until this block ends; the store opened earlier stays in use throughout.
    harness::ScopedNoTPM gone;
    auto written = s->WriteState("k", B("new"));
    ASSERT_FALSE(written.has_value());
    std::vector<std::string> chain = Chain(written.error());
    ASSERT_GE(chain.size(), 4u);
    EXPECT_TRUE(chain[0].starts_with("failed to seal state file: failed to seal encryption key to TPM: opening TPM: "))
        << chain[0];
    EXPECT_TRUE(chain[1].starts_with("failed to seal encryption key to TPM: opening TPM: ")) << chain[1];
    EXPECT_TRUE(chain[2].starts_with("opening TPM: ")) << chain[2];
    // The kind set where the device is opened must remain visible through the sealing errors
    // wrapped around it.
    EXPECT_TRUE(written.error().Is(tpm2::kErrNoDevice));
  }
  // Memory and file now disagree: the running store keeps "new", while a store opened from the
  // file still gets "old". A caller that sees the error must not assume the value was rolled back.
  EXPECT_EQ(s->ReadState("k").value_or(std::nullopt), B("new"));
  EXPECT_EQ(FileText(Path()), before);
  auto reopened = Open(Path());
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->ReadState("k").value_or(std::nullopt), B("old"));

  // Retrying the same value with the TPM back writes it, though the map
  // already holds it.
  ASSERT_TRUE(s->WriteState("k", B("new")).has_value());
  EXPECT_NE(FileText(Path()), before);
  // Opened from the file again, since `s` returned "new" even while the file was out of date.
  auto retried = Open(Path());
  ASSERT_TRUE(retried);
  EXPECT_EQ(retried->ReadState("k").value_or(std::nullopt), B("new"));
}

// Without a TPM the store neither opens nor creates a file.
TEST_F(TPMStoreTest, WithoutATPM) {
  {
    // The file has to be sealed while a TPM is still there, so that the second half of the test
    // has something to open.
    auto s = Open(Path("sealed.conf"));
    ASSERT_TRUE(s);
  }
  const auto sealed = FileText(Path("sealed.conf"));
  // In effect until the test ends, for both the creation and the opening below.
  harness::ScopedNoTPM gone;

  LogRecorder log;
  auto created = newStore(log.Logf(), Path("new.conf"));
  ASSERT_FALSE(created.has_value());
  std::vector<std::string> chain = Chain(created.error());
  ASSERT_GE(chain.size(), 4u);
  EXPECT_TRUE(
      chain[0].starts_with("failed to write initial state file: failed to seal state file: "
                           "failed to seal encryption key to TPM: opening TPM: "))
      << chain[0];
  // Creating adds a wrapper for the initial write, so the opening failure sits at index 3; when an
  // existing file is loaded it sits at index 2.
  EXPECT_TRUE(chain[3].starts_with("opening TPM: ")) << chain[3];
  EXPECT_TRUE(created.error().Is(tpm2::kErrNoDevice));
  // The message is logged before sealing is tried, so it appears even though the creation fails.
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"tpm.newStore: initializing state file"});
  // Sealing comes before the file is written, so a failure leaves no empty or partial file that a
  // later start would take for a damaged store.
  EXPECT_FALSE(fs::exists(Path("new.conf")));

  auto opened = newStore(base::DiscardLog(), Path("sealed.conf"));
  ASSERT_FALSE(opened.has_value());
  chain = Chain(opened.error());
  ASSERT_GE(chain.size(), 3u);
  EXPECT_TRUE(
      chain[0].starts_with("failed to unseal state file: failed to unseal encryption key with TPM: "
                           "opening TPM: "))
      << chain[0];
  EXPECT_TRUE(chain[2].starts_with("opening TPM: ")) << chain[2];
  EXPECT_TRUE(opened.error().Is(tpm2::kErrNoDevice));
  // The sealed file must survive unchanged, so it can be opened once the TPM is back.
  EXPECT_EQ(FileText(Path("sealed.conf")), sealed);
}

}  // namespace
}  // namespace tpm
