#include "cmd/tessel-migrate/output.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/migration/messages.h"

namespace migrate {
namespace {

TEST(EncodeOutputTest, SnapshotHasAllFourteenKeysInOrder) {
  migration::Snapshot s;
  s.State = "Running";
  s.Online = true;
  s.Version = "1.2.3";
  s.ControlURL = "https://control.example";
  s.ProfileKey = "profile-1";
  s.DeviceID = "nStable";
  s.NodeID = -5;
  s.NodeKey = "nodekey:ab";
  s.NetworkID = 18446744073709551615u;
  s.Hostname = "desk";
  s.DNSName = "desk.example.";
  s.Addresses = std::vector<std::string>{"100.64.0.1", "fd7a::1"};
  s.PrefsHash = std::string(64, 'e');
  s.Unattended = true;
  EXPECT_EQ(encodeOutput(output(s)),
            R"({"state":"Running","online":true,"version":"1.2.3","control_url":"https://control.example",)"
            R"("profile_key":"profile-1","device_id":"nStable","node_id":-5,"node_key":"nodekey:ab",)"
            R"("network_id":18446744073709551615,"hostname":"desk","dns_name":"desk.example.",)"
            R"("addresses":["100.64.0.1","fd7a::1"],"prefs_hash":")" +
                std::string(64, 'e') + R"(","unattended":true})" + "\n");
}

TEST(EncodeOutputTest, EmptySnapshotOmitsNothing) {
  EXPECT_EQ(encodeOutput(output(migration::Snapshot{})),
            R"({"state":"","online":false,"version":"","control_url":"","profile_key":"","device_id":"",)"
            R"("node_id":0,"node_key":"","network_id":0,"hostname":"","dns_name":"","addresses":null,)"
            R"("prefs_hash":"","unattended":false})"
            "\n");
  migration::Snapshot empty_list;
  empty_list.Addresses.emplace();
  EXPECT_NE(encodeOutput(output(empty_list)).find(R"("addresses":[],)"), std::string::npos);
}

TEST(EncodeOutputTest, PreparedAndRestored) {
  migration::Prepared p;
  p.Encrypted = true;
  p.MachineKey = "mkey:00ff";
  EXPECT_EQ(encodeOutput(output(p)), R"({"encrypted":true,"hardware_attestation":false,"machine_key":"mkey:00ff"})"
                                     "\n");
  EXPECT_EQ(encodeOutput(output(migration::Prepared{})),
            R"({"encrypted":false,"hardware_attestation":false,"machine_key":""})"
            "\n");
  EXPECT_EQ(encodeOutput(output(restoredResult{})), R"({"restored":true})"
                                                    "\n");
}

TEST(EncodeOutputTest, ErrorsCarryOnlyTheirMessage) {
  struct Case {
    std::string message;
    std::string doc;
  };
  for (const Case& c : {
           Case{"unknown installer command", R"({"error":"unknown installer command"})"},
           Case{"copied state could not be opened with this computer's encryption hardware",
                R"({"error":"copied state could not be opened with this computer's encryption hardware"})"},
           Case{"a <b> & \"c\"", R"({"error":"a \u003cb\u003e \u0026 \"c\""})"},
           Case{"line\u2028sep\u2029", R"({"error":"line\u2028sep\u2029"})"},
           Case{"bad \xff byte", R"({"error":"bad \ufffd byte"})"},
       }) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(encodeOutput(base::Error(c.message)), c.doc + "\n");
  }
}

TEST(EncodeOutputTest, ACauseIsNotPrinted) {
  static const base::ErrorIdentity kReason{"a reason"};
  base::Error refused =
      migration::Failure(migration::Message::kStateUnreadable, base::Error("lock C:\\x: still held", kReason));
  EXPECT_EQ(encodeOutput(refused), R"({"error":"copied device state is unreadable"})"
                                   "\n");
}

TEST(EncodeOutputTest, SnapshotTextsAreEscapedAlike) {
  migration::Snapshot s;
  s.Hostname = "<desk>&";
  std::string doc = encodeOutput(output(s));
  EXPECT_NE(doc.find(R"("hostname":"\u003cdesk\u003e\u0026")"), std::string::npos) << doc;
}

}  // namespace
}  // namespace migrate
