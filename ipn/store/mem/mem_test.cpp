/*
 * Checks the in-memory store through the StateStore interface, as callers of New see it. Most
 * tests get their store from NewStore, which also checks that opening succeeds without logging.
 * Absence has to show as the state-not-found error, not as a successful read of nullopt, and
 * ExpectNotFound pins both its identity and its text.
 */
#include "ipn/store/mem/mem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/format.h"
#include "harness/result_matchers.h"

namespace mem {
namespace {

using harness::FailedWith;
using ::testing::Optional;

base::Bytes B(std::string_view s) { return base::Bytes(s.begin(), s.end()); }

std::unique_ptr<store::StateStore> NewStore() {
  bool logged = false;
  // The callback writes to a local variable, so it must not outlive this function; New neither
  // calls nor keeps it.
  auto opened = New([&](std::string_view) { logged = true; }, "C:\\does\\not\\matter");
  EXPECT_TRUE(opened.has_value());
  EXPECT_FALSE(logged);
  return opened ? std::move(*opened) : nullptr;
}

void ExpectNotFound(const base::Result<store::Value>& got) {
  EXPECT_THAT(got, FailedWith(store::kErrStateNotExist, "no state with given ID"));
}

TEST(MemStoreTest, NamesItself) {
  auto store = NewStore();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->String(), "mem.Store");
  EXPECT_EQ(store->TypeName(), "*mem.Store");
  EXPECT_EQ(dynamic_cast<store::ExportableStore*>(store.get()), nullptr);
}

TEST(MemStoreTest, EveryStoreStartsEmpty) {
  auto first = NewStore();
  auto second = NewStore();
  ASSERT_TRUE(first->WriteState("k", B("v")).has_value());
  ExpectNotFound(second->ReadState("k"));
  ExpectNotFound(first->ReadState("other"));
}

TEST(MemStoreTest, WritesAndRemovals) {
  struct Step {
    const char* name;
    store::Value write;
    store::Value want;  // nullopt: the key is gone
  };
  // Order matters, since the steps share one store and key: the first removes a key that was never
  // written, and the last removes the "v2" left by the step before.
  const Step steps[] = {
      {"absent for a missing key", std::nullopt, std::nullopt},
      {"empty bytes are kept", base::Bytes(), base::Bytes()},
      {"bytes replace", B("v1"), B("v1")},
      {"bytes replace again", B("v2"), B("v2")},
      {"absent removes", std::nullopt, std::nullopt},
  };
  auto store = NewStore();
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(store->WriteState("k", s.write).has_value());
    if (s.want) {
      EXPECT_THAT(store->ReadState("k").value(), Optional(*s.want));
    } else {
      ExpectNotFound(store->ReadState("k"));
    }
  }
}

TEST(MemStoreTest, KeepsPrivateCopies) {
  auto store = NewStore();
  base::Bytes value = B("abc");
  ASSERT_TRUE(store->WriteState("k", value).has_value());
  // Changes the caller's buffer after the write, then the returned value after the read; "abc"
  // must survive both.
  value[0] = 'X';
  store::Value got = store->ReadState("k").value();
  ASSERT_TRUE(got.has_value());
  (*got)[1] = 'Y';
  EXPECT_THAT(store->ReadState("k").value(), Optional(B("abc")));
}

TEST(MemStoreTest, ConcurrentUse) {
  auto store = NewStore();
  constexpr int kThreads = 4, kWrites = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // With a key per thread, a read straight after a write must see that thread's own value,
      // while the map itself is shared.
      std::string key = base::Format("t%d", t);
      for (int i = 0; i < kWrites; ++i) {
        EXPECT_TRUE(store->WriteState(key, B(std::to_string(i))).has_value());
        EXPECT_THAT(store->ReadState(key).value(), Optional(B(std::to_string(i))));
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    // The loop ends at i = 199, so "199" is the value left for each key.
    EXPECT_THAT(store->ReadState(base::Format("t%d", t)).value(), Optional(B(std::to_string(kWrites - 1))));
  }
}

}  // namespace
}  // namespace mem
