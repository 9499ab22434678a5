#pragma once

// Shared by the client's tests: a Client whose connections go to a scripted
// in-memory server.

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>

#include "client/local/local.h"
#include "client/local/scripted_conn.h"

namespace local {

inline constexpr std::string_view kStatusJSON =
    R"({"Version":"1.80.0","BackendState":"Running","TailscaleIPs":["100.64.0.1"],)"
    R"("Self":{"HostName":"pc","UserID":9}})";

inline base::Deadline Soon() { return base::Deadline::After(std::chrono::seconds(10)); }

class ScriptedClientTest : public testing::Test {
 protected:
  void SetUp() override { client.Dial = dialer.Func(); }

  ScriptedDialer dialer;
  Client client;
};

}  // namespace local
