#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/format.h"
#include "harness/result_matchers.h"
#include "ipn/store/helpers_test.h"
#include "ipn/store/store_internal.h"
#include "json/json.h"
#include "paths/paths.h"

namespace store {
namespace {

using harness::FailedWith;
using ::testing::ElementsAre;
using ::testing::Optional;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

class FileStoreTest : public ScratchTest {
 protected:
  std::unique_ptr<StateStore> Open(const std::string& path) {
    auto opened = NewFileStore(log_.Logf(), path);
    EXPECT_TRUE(opened.has_value()) << opened.error().Message();
    if (!opened) return nullptr;
    EXPECT_EQ((*opened)->TypeName(), "*store.FileStore");
    return std::move(*opened);
  }

  // Replaces the file behind the store's back: a store that writes again
  // overwrites the marker, one that does not leaves it.
  void Mark(const std::string& path) { WriteText(path, kMarker); }
  static constexpr std::string_view kMarker = "written by someone else";
};

void ExpectNotFound(const base::Result<Value>& got) {
  EXPECT_THAT(got, FailedWith(kErrStateNotExist, "no state with given ID"));
}

TEST_F(FileStoreTest, MissingFileIsCreatedAsEmptyObject) {
  for (std::string name : {"server-state.conf", "deeper/still/server-state.conf"}) {
    SCOPED_TRACE(name);
    std::string path = Path(name);
    auto store = Open(path);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(FileText(path), "{}");
    ExpectNotFound(store->ReadState("_machinekey"));
    EXPECT_TRUE(log_.Lines().empty());
  }
}

TEST_F(FileStoreTest, EmptyFileIsTreatedAsMissingWithWarning) {
  std::string path = Path("server-state.conf");
  WriteText(path, "");
  auto store = Open(path);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(FileText(path), "{}");
  EXPECT_THAT(log_.Lines(), ElementsAre("store.NewFileStore(" + base::Quote(path) +
                                        "): file empty; treating it like a missing file [warning]"));
  ExpectNotFound(store->ReadState("a"));
}

TEST_F(FileStoreTest, NullContentIsAnEmptyStoreUntilTheFirstChange) {
  std::string path = Path("server-state.conf");
  WriteText(path, "null");
  auto store = Open(path);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(FileText(path), "null");
  ExpectNotFound(store->ReadState("a"));
  ASSERT_TRUE(store->WriteState("a", B("x")).has_value());
  EXPECT_EQ(FileText(path), "{\n  \"a\": \"eA==\"\n}");
}

TEST_F(FileStoreTest, ReadsEveryEntryOfAnExistingFile) {
  std::string path = Path("server-state.conf");
  WriteText(path, R"({"_machinekey":"bWs=", "empty": "", "gone": null, "B": "AAEC/w=="})");
  auto store = Open(path);
  ASSERT_NE(store, nullptr);
  EXPECT_THAT(store->ReadState("_machinekey").value(), Optional(B("mk")));
  EXPECT_THAT(store->ReadState("empty").value(), Optional(base::Bytes()));
  EXPECT_EQ(store->ReadState("gone").value(), std::nullopt);
  EXPECT_THAT(store->ReadState("B").value(), Optional(base::Bytes{0, 1, 2, 255}));
  ExpectNotFound(store->ReadState("b"));
}

TEST_F(FileStoreTest, UnparsableContentFailsWithTheParseErrorUnchanged) {
  struct Case {
    const char* content;
    const char* want;
  };
  const Case cases[] = {
      {"[]", "json: cannot decode array into map"},
      {R"({"a": 1})", "json: cannot decode number into bytes"},
      {R"({"a": {}})", "json: cannot decode object into bytes"},
      {R"({"a": "not base64!"})", nullptr},
      {R"({"a": "eA=")", nullptr},
      {"\"text\"", "json: cannot decode string into map"},
  };
  std::string path = Path("server-state.conf");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    WriteText(path, c.content);
    auto opened = NewFileStore(log_.Logf(), path);
    ASSERT_FALSE(opened.has_value());
    // Exactly the parser's own error, not wrapped.
    FileStore::Cache parsed;
    auto direct = json::Unmarshal(c.content, parsed);
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(opened.error().Message(), direct.error().Message());
    EXPECT_EQ(opened.error().Cause(), nullptr);
    if (c.want != nullptr) {
      EXPECT_EQ(opened.error().Message(), c.want);
    }
    EXPECT_EQ(FileText(path), c.content);
  }
}

TEST_F(FileStoreTest, UnreadableFileFailsWithTheReadErrorUnchanged) {
  std::string path = Path("is-a-directory");
  ASSERT_TRUE(paths::MkStateDir(path).has_value());
  auto want = base::ReadFile(path);
  ASSERT_FALSE(want.has_value());
  auto opened = NewFileStore(log_.Logf(), path);
  EXPECT_THAT(opened, harness::FailedWithMessage(want.error().Message()));
}

TEST_F(FileStoreTest, StateDirectoryFailureIsWrapped) {
  std::string blocker = Path("plain-file");
  WriteText(blocker, "x");
  std::string path = blocker + "/sub/server-state.conf";
  auto want = paths::MkStateDir(blocker + "/sub");
  ASSERT_FALSE(want.has_value());
  auto opened = NewFileStore(log_.Logf(), path);
  ASSERT_THAT(opened, harness::FailedWithMessage("creating state directory: " + want.error().Message()));
  ASSERT_NE(opened.error().Cause(), nullptr);
  EXPECT_EQ(opened.error().Cause()->Message(), want.error().Message());
}

TEST_F(FileStoreTest, WritesSortedTwoSpaceIndentedBase64) {
  std::string path = Path("server-state.conf");
  auto store = Open(path);
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->WriteState("a", B("hello")).has_value());
  ASSERT_TRUE(store->WriteState("_machinekey", B("mk")).has_value());
  ASSERT_TRUE(store->WriteState("B", base::Bytes{0xfb, 0xff}).has_value());
  // Empty bytes are kept only for a key that exists.
  ASSERT_TRUE(store->WriteState("empty", B("x")).has_value());
  ASSERT_TRUE(store->WriteState("empty", base::Bytes()).has_value());
  ASSERT_TRUE(store->WriteState("a<b", B("1")).has_value());
  EXPECT_EQ(FileText(path),
            "{\n"
            "  \"B\": \"+/8=\",\n"
            "  \"_machinekey\": \"bWs=\",\n"
            "  \"a\": \"aGVsbG8=\",\n"
            "  \"a\\u003cb\": \"MQ==\",\n"
            "  \"empty\": \"\"\n"
            "}");
}

TEST_F(FileStoreTest, WritesThatChangeNothingLeaveTheFileAlone) {
  struct Case {
    const char* name;
    const char* initial;
    Value value;
  };
  const Case cases[] = {
      {"same bytes again", R"({"k": "dg=="})", B("v")},
      {"absent for a missing key", "{}", std::nullopt},
      {"empty for a missing key", "{}", base::Bytes()},
      {"empty for a null entry", R"({"k": null})", base::Bytes()},
      {"absent for a null entry", R"({"k": null})", std::nullopt},
      {"absent for an empty entry", R"({"k": ""})", std::nullopt},
      {"empty for an empty entry", R"({"k": ""})", base::Bytes()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Path("server-state.conf");
    WriteText(path, c.initial);
    auto store = Open(path);
    ASSERT_NE(store, nullptr);
    Mark(path);
    ASSERT_TRUE(store->WriteState("k", c.value).has_value());
    EXPECT_EQ(FileText(path), kMarker);
  }
}

TEST_F(FileStoreTest, SameBytesTwiceWriteOnce) {
  std::string path = Path("server-state.conf");
  auto store = Open(path);
  ASSERT_NE(store, nullptr);
  Mark(path);
  ASSERT_TRUE(store->WriteState("k", B("v")).has_value());
  EXPECT_EQ(FileText(path), "{\n  \"k\": \"dg==\"\n}");
  Mark(path);
  ASSERT_TRUE(store->WriteState("k", B("v")).has_value());
  EXPECT_EQ(FileText(path), kMarker);
  // The store still holds its own view and writes it whole on the next change.
  ASSERT_TRUE(store->WriteState("k", B("w")).has_value());
  EXPECT_EQ(FileText(path), "{\n  \"k\": \"dw==\"\n}");
}

TEST_F(FileStoreTest, AbsentRemovesAndEmptyKeeps) {
  std::string path = Path("server-state.conf");
  WriteText(path, R"({"drop": "eA==", "keep": "eA=="})");
  auto store = Open(path);
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->WriteState("drop", std::nullopt).has_value());
  EXPECT_EQ(FileText(path), "{\n  \"keep\": \"eA==\"\n}");
  ExpectNotFound(store->ReadState("drop"));
  ASSERT_TRUE(store->WriteState("keep", base::Bytes()).has_value());
  EXPECT_EQ(FileText(path), "{\n  \"keep\": \"\"\n}");
  EXPECT_THAT(store->ReadState("keep").value(), Optional(base::Bytes()));
  ASSERT_TRUE(store->WriteState("keep", B("y")).has_value());
  ASSERT_TRUE(store->WriteState("keep", std::nullopt).has_value());
  EXPECT_EQ(FileText(path), "{}");
}

TEST_F(FileStoreTest, NullEntryReadsAsNoBytesAndIsWrittenBackAsNull) {
  std::string path = Path("server-state.conf");
  WriteText(path, R"({"a": null, "b": "eA=="})");
  auto store = Open(path);
  ASSERT_NE(store, nullptr);
  auto got = store->ReadState("a");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(*got, std::nullopt);
  ASSERT_TRUE(store->WriteState("b", B("y")).has_value());
  EXPECT_EQ(FileText(path), "{\n  \"a\": null,\n  \"b\": \"eQ==\"\n}");
}

TEST_F(FileStoreTest, ReadStateGivesACopy) {
  auto store = Open(Path("server-state.conf"));
  ASSERT_NE(store, nullptr);
  base::Bytes value = B("abc");
  ASSERT_TRUE(store->WriteState("k", value).has_value());
  value[0] = 'X';
  Value got = store->ReadState("k").value();
  ASSERT_TRUE(got.has_value());
  (*got)[1] = 'Y';
  EXPECT_THAT(store->ReadState("k").value(), Optional(B("abc")));
}

TEST_F(FileStoreTest, AllVisitsEveryEntryUntilTheConsumerStops) {
  std::string path = Path("server-state.conf");
  WriteText(path, R"({"a": "MQ==", "b": null, "c": ""})");
  auto opened = Open(path);
  ASSERT_NE(opened, nullptr);
  auto* store = dynamic_cast<ExportableStore*>(opened.get());
  ASSERT_NE(store, nullptr);
  std::vector<std::pair<std::string, Value>> seen;
  store->All([&](const StateKey& k, const Value& v) {
    seen.emplace_back(k, v);
    return true;
  });
  EXPECT_THAT(seen, UnorderedElementsAre(Pair("a", Optional(B("1"))), Pair("b", std::nullopt),
                                         Pair("c", Optional(base::Bytes()))));
  int calls = 0;
  store->All([&](const StateKey&, const Value&) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
}

TEST_F(FileStoreTest, DisplayTextQuotesThePath) {
  FileStore store(R"(C:\ProgramData\Lumenfield "Tessel"\server-state.conf)", {});
  EXPECT_EQ(store.String(), R"(FileStore("C:\\ProgramData\\Lumenfield \"Tessel\"\\server-state.conf"))");
  EXPECT_EQ(store.TypeName(), "*store.FileStore");
}

TEST_F(FileStoreTest, FailedWriteKeepsTheChangeInMemory) {
  std::string dir = Path("occupied");
  ASSERT_TRUE(paths::MkStateDir(dir).has_value());
  FileStore store(dir, {});
  auto written = store.WriteState("k", B("v"));
  EXPECT_THAT(written, harness::FailedWithMessage(dir + " already exists and is not a regular file"));
  EXPECT_THAT(store.ReadState("k").value(), Optional(B("v")));

  // Retrying the same value once the path is free writes it, though the cache
  // already holds it.
  std::filesystem::remove(dir);
  ASSERT_TRUE(store.WriteState("k", B("v")).has_value());
  auto reopened = Open(dir);
  ASSERT_NE(reopened, nullptr);
  EXPECT_THAT(reopened->ReadState("k").value(), Optional(B("v")));
}

TEST_F(FileStoreTest, ConcurrentWritersAndReadersSeeAWholeFile) {
  std::string path = Path("server-state.conf");
  auto store = Open(path);
  ASSERT_NE(store, nullptr);
  constexpr int kThreads = 4, kWrites = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        std::string key = base::Format("t%d", t);
        EXPECT_TRUE(store->WriteState(key, B(std::to_string(i))).has_value());
        EXPECT_THAT(store->ReadState(key).value(), Optional(B(std::to_string(i))));
      }
    });
  }
  for (auto& t : threads) t.join();
  auto reopened = Open(path);
  ASSERT_NE(reopened, nullptr);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_THAT(reopened->ReadState(base::Format("t%d", t)).value(), Optional(B(std::to_string(kWrites - 1))));
  }
}

}  // namespace
}  // namespace store
