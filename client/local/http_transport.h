#pragma once

// The client's own HTTP/1.1 transport over connections from a dial function.

#include <memory>
#include <string>
#include <string_view>

#include "base/deadline.h"
#include "base/result.h"
#include "client/local/local.h"

namespace local {

// The address that the transport asks its dial function for.
inline constexpr std::string_view kConnectAddress = "local-tailscaled.sock:80";

// "http://" + kPseudoHost + path: the URL of a request.
std::string requestURL(std::string_view path);

// A transport error naming the request, as in
// `Get "http://local-tailscaled.sock/localapi/v0/status": <cause>`.
base::Error urlError(std::string_view method, std::string_view path, base::Error cause);

// Sends each request over a connection of its own, dialled or left idle by an
// earlier request, and hands back the reply with its body unread. A
// connection goes back for reuse once its reply's body has been read to the
// end, unless the server asked to close it. Every step is bound to the
// request's deadline; there are no other time limits and no proxy.
class HTTPTransport {
 public:
  explicit HTTPTransport(DialFunc dial);
  ~HTTPTransport();
  HTTPTransport(const HTTPTransport&) = delete;
  HTTPTransport& operator=(const HTTPTransport&) = delete;

  // Errors are the causes alone; the caller names the request.
  base::Result<Response> RoundTrip(const Request& req, base::Deadline deadline);

  // The dial function and the idle connections, shared with reply bodies.
  struct Pool;

 private:
  std::shared_ptr<Pool> pool_;
};

}  // namespace local
