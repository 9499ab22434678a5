#include "envknob/envknob.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "envknob/setenv_test.h"
#include "version/version.h"
#include "harness/log_matchers.h"

namespace envknob {
namespace {

using ::testing::Pair;
using ::testing::UnorderedElementsAre;

const char* const kCommonKnobs[] = {
    "TS_DEBUG_CRASH_ON_UNEXPECTED",
    "TS_ALLOW_ADMIN_CONSOLE_REMOTE_UPDATE",
    "TS_DEBUG_TRUSTED_CIDRS",
    "TS_DEBUG_FORCE_ALL_IPV6_ENDPOINTS",
    "TS_DEBUG_DISABLE_LIKELY_HOME_ROUTER_IP_SELF",
    "TS_DEBUG_ROUTECHECK",
    "TS_DEBUG_FORCE_CLIENT_SIDE_REACHABILITY_ROUTECHECK",
    "TS_DEBUG_FAKE_HEALTH_ERROR",
    "TS_DEBUG_TPM",
};

void clearCommonKnobs() {
  for (const char* name : kCommonKnobs) UnsetTestEnv(name);
}

// Every test registers names of its own, since registrations last for the process.
std::string uniqueName(std::string_view what) {
  static int n = 0;
  return "TESSEL_TEST_KNOB_" + std::string(what) + "_" + std::to_string(++n);
}

bool inSetRecord(const std::string& name) { return SetRecord().contains(name); }

TEST(KnobTest, BooleanTexts) {
  struct Case {
    const char* text;
    bool want;
  };
  Case cases[] = {
      {"1", true},  {"t", true},  {"T", true},  {"TRUE", true},   {"true", true},   {"True", true},
      {"0", false}, {"f", false}, {"F", false}, {"FALSE", false}, {"false", false}, {"False", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string boolName = uniqueName("BOOL");
    std::string optName = uniqueName("OPT");
    SetTestEnv(boolName, c.text);
    SetTestEnv(optName, c.text);
    EXPECT_EQ(RegisterBool(boolName)(), c.want);
    EXPECT_EQ(RegisterOptBool(optName)(), opt::Bool::Of(c.want));
    EXPECT_EQ(SetRecord()[boolName], c.text);
  }
}

TEST(KnobTest, AbsentAndEmptyAreTheSame) {
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty" : "absent");
    std::string s = uniqueName("S"), b = uniqueName("B"), o = uniqueName("O");
    for (const auto& name : {s, b, o}) {
      if (empty) {
        SetTestEnv(name, "");
      } else {
        UnsetTestEnv(name);
      }
    }
    EXPECT_EQ(RegisterString(s)(), "");
    EXPECT_FALSE(RegisterBool(b)());
    EXPECT_EQ(RegisterOptBool(o)(), opt::Bool::Empty());
    EXPECT_FALSE(inSetRecord(s));
    EXPECT_FALSE(inSetRecord(b));
    EXPECT_FALSE(inSetRecord(o));
  }
}

TEST(KnobTest, TextKnobKeepsTextAsIs) {
  std::string name = uniqueName("TEXT");
  const std::string text = " 10.0.0.0/8, caf\xc3\xa9 \"q\" ";
  SetTestEnv(name, text);
  EXPECT_EQ(RegisterString(name)(), text);
  EXPECT_EQ(SetRecord()[name], text);
}

TEST(KnobTest, FirstRegistrationWins) {
  std::string name = uniqueName("ONCE");
  SetTestEnv(name, "1");
  Knob<std::string> first = RegisterString(name);
  Knob<bool> firstBool = RegisterBool(name);

  SetTestEnv(name, "0");
  Knob<std::string> again = RegisterString(name);
  EXPECT_EQ(first(), "1");
  EXPECT_EQ(again(), "1");
  EXPECT_EQ(&again(), &first());
  EXPECT_TRUE(RegisterBool(name)());
  EXPECT_TRUE(firstBool());
  // A re-registration reads nothing, so the set record still shows the first reading.
  EXPECT_EQ(SetRecord()[name], "1");

  // Each table reads the environment at its own first registration.
  EXPECT_EQ(RegisterOptBool(name)(), opt::Bool::False());
  EXPECT_EQ(SetRecord()[name], "0");
}

TEST(KnobTest, StringReadsAfreshAndNotesEveryReading) {
  std::string name = uniqueName("LIVE");
  UnsetTestEnv(name);
  EXPECT_EQ(String(name), "");
  EXPECT_FALSE(inSetRecord(name));

  SetTestEnv(name, "one");
  EXPECT_EQ(String(name), "one");
  EXPECT_EQ(SetRecord()[name], "one");

  SetTestEnv(name, "two");
  EXPECT_EQ(String(name), "two");
  EXPECT_EQ(SetRecord()[name], "two");

  SetTestEnv(name, "");
  EXPECT_EQ(String(name), "");
  EXPECT_FALSE(inSetRecord(name));
}

TEST(KnobTest, LongValuesAreReadWhole) {
  std::string name = uniqueName("LONG");
  std::string value(5000, 'x');
  value += "\xe2\x9c\x93";
  SetTestEnv(name, value);
  EXPECT_EQ(String(name), value);
}

TEST(KnobTest, ConcurrentRegistrationsShareOneValue) {
  std::string name = uniqueName("RACE");
  SetTestEnv(name, "true");
  std::vector<const bool*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      (void)String(name);
      seen[i] = &RegisterBool(name)();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<const bool*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_TRUE(*seen[0]);
}

// The only test in this process that registers the start-up knobs.
TEST(KnobTest, CommonKnobsAtStart) {
  clearCommonKnobs();
  SetTestEnv("TS_DEBUG_ROUTECHECK", "T");
  SetTestEnv("TS_DEBUG_FORCE_CLIENT_SIDE_REACHABILITY_ROUTECHECK", "0");
  SetTestEnv("TS_DEBUG_TRUSTED_CIDRS", "10.0.0.0/8");
  SetTestEnv("TS_DEBUG_FAKE_HEALTH_ERROR", "");
  // Not one of the common knobs: a malformed value must go unread.
  SetTestEnv("TS_DEBUG_TPM", "maybe");

  RegisterCommonKnobs();

  EXPECT_TRUE(RegisterBool("TS_DEBUG_ROUTECHECK")());
  EXPECT_EQ(RegisterOptBool("TS_DEBUG_FORCE_CLIENT_SIDE_REACHABILITY_ROUTECHECK")(), opt::Bool::False());
  EXPECT_EQ(RegisterOptBool("TS_DEBUG_CRASH_ON_UNEXPECTED")(), opt::Bool::Empty());
  EXPECT_FALSE(RegisterBool("TS_ALLOW_ADMIN_CONSOLE_REMOTE_UPDATE")());
  EXPECT_EQ(RegisterString("TS_DEBUG_TRUSTED_CIDRS")(), "10.0.0.0/8");

  std::map<std::string, std::string> startupKnobs;
  for (const auto& [name, value] : SetRecord()) {
    if (name.starts_with("TS_")) startupKnobs[name] = value;
  }
  EXPECT_THAT(startupKnobs, UnorderedElementsAre(Pair("TS_DEBUG_ROUTECHECK", "T"),
                                                 Pair("TS_DEBUG_FORCE_CLIENT_SIDE_REACHABILITY_ROUTECHECK", "0"),
                                                 Pair("TS_DEBUG_TRUSTED_CIDRS", "10.0.0.0/8")));
  clearCommonKnobs();
}

TEST(KnobTest, IPCVersion) {
  UnsetTestEnv("TS_DEBUG_FAKE_IPC_VERSION");
  const std::string longVersion = version::Long();
  EXPECT_EQ(IPCVersion(), longVersion);
  EXPECT_FALSE(inSetRecord("TS_DEBUG_FAKE_IPC_VERSION"));

  const std::string fake = " 0.0.1-fake caf\xc3\xa9\t";
  SetTestEnv("TS_DEBUG_FAKE_IPC_VERSION", fake);
  EXPECT_EQ(IPCVersion(), fake);
  EXPECT_EQ(SetRecord()["TS_DEBUG_FAKE_IPC_VERSION"], fake);
  EXPECT_EQ(version::Long(), longVersion);

  SetTestEnv("TS_DEBUG_FAKE_IPC_VERSION", "");
  EXPECT_EQ(IPCVersion(), longVersion);
  EXPECT_FALSE(inSetRecord("TS_DEBUG_FAKE_IPC_VERSION"));
}

// Matches the standard log's rendering of the single line `message`:
// "YYYY/MM/DD hh:mm:ss " + message + line end.
// Each death test runs in a fresh child process, so it starts with empty knob tables.
class KnobDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    clearCommonKnobs();
  }
  void TearDown() override { clearCommonKnobs(); }
};

TEST_F(KnobDeathTest, MalformedBooleanStopsTheProgram) {
  SetTestEnv("TS_DEBUG_ROUTECHECK", "yes");
  EXPECT_EXIT(RegisterCommonKnobs(), ::testing::ExitedWithCode(1),
              ::harness::IsStdLogLine("invalid boolean environment variable TS_DEBUG_ROUTECHECK value \"yes\""));
}

TEST_F(KnobDeathTest, OnlyTheFirstMalformedKnobIsReported) {
  SetTestEnv("TS_DEBUG_CRASH_ON_UNEXPECTED", "bad");
  SetTestEnv("TS_DEBUG_ROUTECHECK", "yes");
  EXPECT_EXIT(
      RegisterCommonKnobs(), ::testing::ExitedWithCode(1),
      ::harness::IsStdLogLine("invalid boolean environment variable TS_DEBUG_CRASH_ON_UNEXPECTED value \"bad\""));
}

TEST_F(KnobDeathTest, TPMKnobIsCheckedOnlyWhenRegistered) {
  SetTestEnv("TS_DEBUG_TPM", "maybe");
  EXPECT_EXIT(
      {
        RegisterCommonKnobs();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), ::testing::IsEmpty());
  EXPECT_EXIT(
      {
        RegisterCommonKnobs();
        RegisterBool("TS_DEBUG_TPM");
      },
      ::testing::ExitedWithCode(1),
      ::harness::IsStdLogLine("invalid boolean environment variable TS_DEBUG_TPM value \"maybe\""));
}

TEST_F(KnobDeathTest, MalformedValueIsQuotedAndEscaped) {
  struct Case {
    std::string value, quoted;
  };
  Case cases[] = {
      {"yes", "\"yes\""},
      {" true", "\" true\""},
      {"a\"b\\c\td", R"("a\"b\\c\td")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"TrUe", "\"TrUe\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::string name = uniqueName("BAD");
    SetTestEnv(name, c.value);
    EXPECT_EXIT(RegisterOptBool(name), ::testing::ExitedWithCode(1),
                ::harness::IsStdLogLine("invalid boolean environment variable " + name + " value " + c.quoted));
  }
}

}  // namespace
}  // namespace envknob
