#include "cmd/tessel-migrate/inspect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipn/ipnstate/ipnstate.h"
#include "json/json.h"

namespace migrate {
namespace {

const std::string kNodeKey = "nodekey:0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20";

ipnstate::Status StatusOf(const std::string& json_text) {
  auto status = ipnstate::DecodeStatus(json_text);
  EXPECT_TRUE(status.has_value()) << status.error().Message();
  return status ? *status : ipnstate::Status{};
}

ipn::Prefs PrefsOf(const std::string& json_text) {
  ipn::Prefs prefs;
  auto read = json::Unmarshal(json_text, prefs);
  EXPECT_TRUE(read.has_value()) << read.error().Message();
  return prefs;
}

ipn::LoginProfile ProfileWithKey(const std::string& key) {
  ipn::LoginProfile p;
  p.Key = key;
  return p;
}

TEST(SnapshotOfTest, RegisteredServiceFillsEveryField) {
  ipnstate::Status status = StatusOf(R"({"Version":"1.2.3","BackendState":"Running",)"
                                     R"("TailscaleIPs":["100.64.0.9","FD7A:115C:A1E0:0:0:0:0:9","fe80::1%eth0"],)"
                                     R"("Self":{"ID":"nStable9","NodeID":9,"PublicKey":")" +
                                     kNodeKey +
                                     R"(","HostName":"desk-9","DNSName":"desk-9.example.ts.net.",)"
                                     R"("UserID":4242,"Online":true}})");
  ipn::Prefs prefs = PrefsOf(R"({"ControlURL":"https://control.example","WantRunning":true,"ForceDaemon":true})");

  migration::Snapshot s = snapshotOf(status, prefs, ProfileWithKey("profile-3c4d"));
  EXPECT_EQ(s.State, "Running");
  EXPECT_TRUE(s.Online);
  EXPECT_EQ(s.Version, "1.2.3");
  EXPECT_EQ(s.ControlURL, "https://control.example");
  EXPECT_EQ(s.ProfileKey, "profile-3c4d");
  EXPECT_EQ(s.DeviceID, "nStable9");
  EXPECT_EQ(s.NodeID, 9);
  EXPECT_EQ(s.NodeKey, kNodeKey);
  EXPECT_EQ(s.NetworkID, 4242u);
  EXPECT_EQ(s.Hostname, "desk-9");
  EXPECT_EQ(s.DNSName, "desk-9.example.ts.net.");
  EXPECT_EQ(s.Addresses, (std::vector<std::string>{"100.64.0.9", "fd7a:115c:a1e0::9", "fe80::1%eth0"}));
  EXPECT_EQ(s.PrefsHash, migration::PrefsHash(prefs));
  EXPECT_TRUE(s.Unattended);
}

TEST(SnapshotOfTest, ServiceWithoutSelfOrAddresses) {
  ipn::Prefs prefs = PrefsOf(R"({"ControlURL":"https://control.example"})");
  struct Case {
    std::string name;
    std::string status;
  };
  for (const Case& c :
       {Case{"addresses null", R"({"BackendState":"NeedsLogin","Version":"1.0"})"},
        Case{"addresses empty", R"({"BackendState":"NeedsLogin","Version":"1.0","TailscaleIPs":[]})"}}) {
    SCOPED_TRACE(c.name);
    migration::Snapshot s = snapshotOf(StatusOf(c.status), prefs, ipn::LoginProfile{});
    EXPECT_EQ(s.State, "NeedsLogin");
    EXPECT_EQ(s.Version, "1.0");
    EXPECT_FALSE(s.Online);
    EXPECT_EQ(s.DeviceID, "");
    EXPECT_EQ(s.NodeID, 0);
    EXPECT_EQ(s.NodeKey, "");
    EXPECT_EQ(s.NetworkID, 0u);
    EXPECT_EQ(s.Hostname, "");
    EXPECT_EQ(s.DNSName, "");
    EXPECT_EQ(s.Addresses, std::nullopt);
    EXPECT_EQ(s.ProfileKey, "");
    EXPECT_FALSE(s.Unattended);
    EXPECT_EQ(s.ControlURL, "https://control.example");
  }
}

TEST(SnapshotOfTest, ZeroNodeKeyIsLeftEmpty) {
  migration::Snapshot s = snapshotOf(
      StatusOf(R"({"Self":{"ID":"n1","PublicKey":"nodekey:)" + std::string(64, '0') + R"(","Online":true}})"),
      ipn::Prefs{}, ipn::LoginProfile{});
  EXPECT_EQ(s.DeviceID, "n1");
  EXPECT_EQ(s.NodeKey, "");
  EXPECT_TRUE(s.Online);
}

TEST(SnapshotOfTest, NegativeUserIDKeepsItsBits) {
  struct Case {
    int64_t user;
    uint64_t network;
  };
  for (const Case& c : {Case{-1, 18446744073709551615u}, Case{INT64_MIN, 9223372036854775808u},
                        Case{INT64_MAX, 9223372036854775807u}}) {
    SCOPED_TRACE(c.user);
    ipnstate::Status status;
    status.Self.emplace();
    status.Self->UserID = tailcfg::UserID(c.user);
    EXPECT_EQ(snapshotOf(status, ipn::Prefs{}, ipn::LoginProfile{}).NetworkID, c.network);
  }
}

TEST(SnapshotOfTest, HashIgnoresIdentityAndUnattendedButNotSettings) {
  ipn::Prefs plain = PrefsOf(R"({"ControlURL":"https://control.example","Hostname":"a"})");
  ipn::Prefs unattended = plain;
  unattended.ForceDaemon = true;
  ipn::Prefs renamed = plain;
  renamed.Hostname = "b";
  ipnstate::Status status;
  migration::Snapshot a = snapshotOf(status, plain, ipn::LoginProfile{});
  migration::Snapshot b = snapshotOf(status, unattended, ipn::LoginProfile{});
  migration::Snapshot c = snapshotOf(status, renamed, ipn::LoginProfile{});
  EXPECT_EQ(a.PrefsHash, b.PrefsHash);
  EXPECT_FALSE(a.Unattended);
  EXPECT_TRUE(b.Unattended);
  EXPECT_NE(a.PrefsHash, c.PrefsHash);
  EXPECT_EQ(a.PrefsHash.size(), 64u);
}

}  // namespace
}  // namespace migrate
