#include <gtest/gtest.h>

#include <string>

#include "internal/migration/migration.h"
#include "json/json.h"

namespace migration {
namespace {

constexpr std::string_view kZeroSnapshotJSON =
    R"({"state":"","online":false,"version":"","control_url":"","profile_key":"","device_id":"",)"
    R"("node_id":0,"node_key":"","network_id":0,"hostname":"","dns_name":"","addresses":null,)"
    R"("prefs_hash":"","unattended":false})";

std::string MarshalOrDie(const Snapshot& s) {
  auto out = json::Marshal(s);
  EXPECT_TRUE(out.has_value()) << out.error().Message();
  return out.value_or(std::string());
}

Snapshot FullSnapshot() {
  Snapshot s;
  s.State = "Running";
  s.Online = true;
  s.Version = "1.80.0-t1234";
  s.ControlURL = "https://control.example.com";
  s.ProfileKey = "profile-3a7c";
  s.DeviceID = "nDEVICE1CNTRL";
  s.NodeID = -42;
  s.NodeKey = "nodekey:" + std::string(64, 'a');
  s.NetworkID = 18446744073709551615ull;
  s.Hostname = "desk<1>&";
  s.DNSName = "desk.example.ts.net.";
  s.Addresses = std::vector<std::string>{"100.64.0.7", "fd7a:115c:a1e0::7"};
  s.PrefsHash = std::string(64, 'f');
  s.Unattended = true;
  return s;
}

TEST(SnapshotJSONTest, ZeroSnapshotWritesAllFourteenKeysInOrder) {
  EXPECT_EQ(MarshalOrDie(Snapshot{}), kZeroSnapshotJSON);
}

TEST(SnapshotJSONTest, FullSnapshotWritesEveryValue) {
  EXPECT_EQ(MarshalOrDie(FullSnapshot()),
            R"({"state":"Running","online":true,"version":"1.80.0-t1234",)"
            R"("control_url":"https://control.example.com","profile_key":"profile-3a7c",)"
            R"("device_id":"nDEVICE1CNTRL","node_id":-42,"node_key":"nodekey:)" +
                std::string(64, 'a') +
                R"(","network_id":18446744073709551615,"hostname":"desk\u003c1\u003e\u0026",)"
                R"("dns_name":"desk.example.ts.net.","addresses":["100.64.0.7","fd7a:115c:a1e0::7"],)"
                R"("prefs_hash":")" +
                std::string(64, 'f') + R"(","unattended":true})");
}

TEST(SnapshotJSONTest, AbsentAndEmptyAddressesStayDistinct) {
  Snapshot absent;
  Snapshot empty;
  empty.Addresses.emplace();
  std::string absent_json = MarshalOrDie(absent);
  std::string empty_json = MarshalOrDie(empty);
  EXPECT_NE(absent_json.find(R"("addresses":null)"), std::string::npos);
  EXPECT_NE(empty_json.find(R"("addresses":[])"), std::string::npos);

  auto absent_back = DecodeSnapshot(absent_json, true);
  auto empty_back = DecodeSnapshot(empty_json, true);
  ASSERT_TRUE(absent_back.has_value());
  ASSERT_TRUE(empty_back.has_value());
  EXPECT_FALSE(absent_back->Addresses.has_value());
  ASSERT_TRUE(empty_back->Addresses.has_value());
  EXPECT_TRUE(empty_back->Addresses->empty());
}

TEST(SnapshotJSONTest, RoundTripKeepsEveryField) {
  std::string written = MarshalOrDie(FullSnapshot());
  auto back = DecodeSnapshot(written, true);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(MarshalOrDie(*back), written);
}

TEST(PreparedJSONTest, AlwaysWritesAllThreeKeys) {
  auto zero = json::Marshal(Prepared{});
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(*zero, R"({"encrypted":false,"hardware_attestation":false,"machine_key":""})");

  Prepared p{.Encrypted = true, .HardwareAttestation = true, .MachineKey = "mkey:" + std::string(64, '0')};
  auto full = json::Marshal(p);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(*full,
            R"({"encrypted":true,"hardware_attestation":true,"machine_key":"mkey:)" + std::string(64, '0') + R"("})");
}

struct AcceptedCase {
  std::string name;
  std::string doc;
  // The snapshot's JSON after reading `doc`.
  std::string want;
};

// `want` as kZeroSnapshotJSON with one member's value replaced.
std::string ZeroWith(std::string_view key, std::string_view value) {
  std::string out(kZeroSnapshotJSON);
  std::string member = "\"" + std::string(key) + "\":";
  size_t at = out.find(member);
  EXPECT_NE(at, std::string::npos) << key;
  size_t from = at + member.size();
  size_t to = from;
  int depth = 0;
  bool in_string = false;
  for (; to < out.size(); ++to) {
    char c = out[to];
    if (in_string) {
      if (c == '\\') {
        ++to;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') in_string = true;
    if (c == '[' || c == '{') ++depth;
    if (c == ']') --depth;
    if ((c == ',' || c == '}') && depth == 0) break;
  }
  out.replace(from, to - from, value);
  return out;
}

TEST(DecodeSnapshotTest, AcceptsByTheReadingRules) {
  const std::vector<AcceptedCase> cases = {
      {"empty object", "{}", std::string(kZeroSnapshotJSON)},
      {"document of just null", "null", std::string(kZeroSnapshotJSON)},
      {"null with trailing text", "null trailing", std::string(kZeroSnapshotJSON)},
      {"keys ignore letter case", R"({"Node_ID":7})", ZeroWith("node_id", "7")},
      {"null leaves every kind of field empty",
       R"({"state":null,"online":null,"node_id":null,"network_id":null,"addresses":null,"unattended":null})",
       std::string(kZeroSnapshotJSON)},
      {"missing addresses stay absent", R"({"state":"x"})", ZeroWith("state", R"("x")")},
      {"empty addresses stay empty", R"({"addresses":[]})", ZeroWith("addresses", "[]")},
      {"addresses keep their order", R"({"addresses":["b","a","b"]})", ZeroWith("addresses", R"(["b","a","b"])")},
      {"largest network id", R"({"network_id":18446744073709551615})", ZeroWith("network_id", "18446744073709551615")},
      {"largest node id", R"({"node_id":9223372036854775807})", ZeroWith("node_id", "9223372036854775807")},
      {"smallest node id", R"({"node_id":-9223372036854775808})", ZeroWith("node_id", "-9223372036854775808")},
      {"only the first value is read", R"({"state":"a"}{"state":"b"})", ZeroWith("state", R"("a")")},
      {"trailing garbage is ignored", R"({"hostname":"h"} ]]] not json)", ZeroWith("hostname", R"("h")")},
      {"a later duplicate wins", R"({"hostname":"a","HOSTNAME":"b"})", ZeroWith("hostname", R"("b")")},
      {"unknown keys pass when not rejected", R"({"extra":{"deep":[1,2]},"state":"s"})", ZeroWith("state", R"("s")")},
      {"white space around the value", " \n\t{ \"online\" : true }\n", ZeroWith("online", "true")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeSnapshot(c.doc, false);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(MarshalOrDie(*got), c.want);
  }
}

TEST(DecodeSnapshotTest, CaseInsensitiveMatchFillsTheNamedField) {
  auto got = DecodeSnapshot(R"({"STATE":"Running","Online":true,"Node_ID":7,"DNS_NAME":"d"})", true);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->State, "Running");
  EXPECT_TRUE(got->Online);
  EXPECT_EQ(got->NodeID, 7);
  EXPECT_EQ(got->DNSName, "d");
}

struct RejectedCase {
  std::string name;
  std::string doc;
  bool reject_unknown;
  // A part of the error message that names the problem.
  std::string message_part;
};

TEST(DecodeSnapshotTest, RejectsByTheReadingRules) {
  const std::vector<RejectedCase> cases = {
      {"string for a boolean", R"({"online":"true"})", false, "cannot decode string"},
      {"number for a string", R"({"state":1})", false, "cannot decode number"},
      {"string for a number", R"({"node_id":"5"})", false, "cannot decode string"},
      {"boolean for a number", R"({"network_id":true})", false, "cannot decode bool"},
      {"string for the address list", R"({"addresses":"100.64.0.1"})", false, "cannot decode string"},
      {"number inside the address list", R"({"addresses":[1]})", false, "cannot decode number"},
      {"object for a string", R"({"hostname":{}})", false, "cannot decode object"},
      {"array as the document", R"([])", false, "cannot decode array"},
      {"string as the document", R"("snapshot")", false, "cannot decode string"},
      {"fraction", R"({"node_id":1.5})", false, "cannot decode number 1.5"},
      {"integral fraction", R"({"node_id":1.0})", false, "cannot decode number 1.0"},
      {"exponent", R"({"network_id":1e3})", false, "cannot decode number 1e3"},
      {"negative network id", R"({"network_id":-1})", false, "cannot decode number -1"},
      {"network id beyond 64 bits", R"({"network_id":18446744073709551616})", false,
       "cannot decode number 18446744073709551616"},
      {"node id above int64", R"({"node_id":9223372036854775808})", false, "cannot decode number 9223372036854775808"},
      {"node id below int64", R"({"node_id":-9223372036854775809})", false,
       "cannot decode number -9223372036854775809"},
      {"unterminated object", R"({"state":"a")", false, ""},
      {"unquoted key", R"({state:"a"})", false, ""},
      {"trailing comma", R"({"state":"a",})", false, ""},
      {"empty document", "", false, ""},
      {"truncated literal", "nul", false, ""},
      {"unknown key when rejected", R"({"state":"a","extra":1})", true, R"(unknown field "extra")"},
      {"near-miss key when rejected", R"({"controlurl":"x"})", true, R"(unknown field "controlurl")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeSnapshot(c.doc, c.reject_unknown);
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().Message().find(c.message_part), std::string::npos) << got.error().Message();
  }
}

TEST(DecodeSnapshotTest, UnknownKeyRejectionIsTheCallersChoice) {
  constexpr std::string_view doc = R"({"state":"Running","engine_version":"1.0"})";
  auto lenient = DecodeSnapshot(doc, false);
  ASSERT_TRUE(lenient.has_value());
  EXPECT_EQ(lenient->State, "Running");
  auto strict = DecodeSnapshot(doc, true);
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().Message(), R"(json: unknown field "engine_version")");
}

}  // namespace
}  // namespace migration
