// Feeds arbitrary bytes, as the reply to a status request, through the
// client's reply handling and the status decoding; every failure must be an
// error with a message, never a crash or a hang. The first byte also sets
// how many bytes each read hands over, so that replies arrive in pieces.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/local/local.h"
#include "client/local/scripted_conn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  local::ScriptedDialer dialer;
  auto server = dialer.Add({std::string(reinterpret_cast<const char*>(data), size)});
  server->read_chunk = size > 0 ? 1 + data[0] % 64 : 1;
  local::Client client;
  client.Dial = dialer.Func();
  // The second request finds the connection kept, closed or stale.
  for (int i = 0; i < 2; ++i) {
    auto status = client.StatusWithoutPeers(base::Deadline::After(std::chrono::seconds(10)));
    if (!status.has_value() && status.error().Message().empty()) __builtin_trap();
  }
  return 0;
}
