#pragma once

// The HTTP/1.1 server side of one connection.

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "cmd/tessel-engine-sim/record.h"
#include "cmd/tessel-engine-sim/service_state.h"
#include "safesocket/conn.h"

namespace enginesim {

struct IncomingRequest {
  std::string method;
  std::string target;  // path and query
  std::vector<RecordedHeader> headers;
  std::string body;
};

using RequestHandler = std::function<Outcome(const IncomingRequest&)>;

// Answers the requests on `conn` one after another (keep-alive) until the
// client closes, a request is malformed (answered with 400), a reply is
// truncated or dropped, or the connection fails. Waits for requests without
// a time limit; the caller interrupts the connection to stop it. Does not
// close `conn`.
base::Result<void> ServeHTTP(safesocket::Conn& conn, const RequestHandler& handler);

}  // namespace enginesim
