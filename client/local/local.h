#pragma once

// The local engine client: HTTP/1.1 over the engine's named pipe (a Unix
// socket on POSIX), with the request and error conventions every engine
// operation shares.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/deadline.h"
#include "base/result.h"
#include "ipn/prefs.h"
#include "ipn/profile.h"
#include "ipn/ipnstate/ipnstate.h"
#include "safesocket/conn.h"

namespace local {

// Pipe of the Lumenfield Tessel engine service (the default).
inline constexpr std::string_view kEnginePipe = R"(\\.\pipe\ProtectedPrefix\Administrators\LumenfieldTessel\engine)";
// Pipe of the Tailscale service.
inline constexpr std::string_view kTailscalePipe = R"(\\.\pipe\ProtectedPrefix\Administrators\Tailscale\tailscaled)";
// Host name of every request URL; it never reaches a resolver.
inline constexpr std::string_view kPseudoHost = "local-tailscaled.sock";
inline constexpr std::string_view kCapabilityHeader = "Tailscale-Cap";
inline constexpr std::string_view kCapabilityVersion = "142";

// Header names compare without regard to letter case.
struct HeaderLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using Header = std::multimap<std::string, std::string, HeaderLess>;

struct Request {
  std::string Method;
  std::string Path;  // with its query text
  Header Headers;
  std::optional<std::string> Body;
};

// A reply whose body has not been read yet. Read it with ReadBody/ReadAll and
// let it go (or Close it); a connection whose body was read to the end goes
// back to the client for reuse.
class Response {
 public:
  int StatusCode = 0;
  std::string Status;  // "404 Not Found"
  Header Headers;

  // Reads up to buf.size() bytes of the body; 0 at its end.
  base::Result<size_t> ReadBody(std::span<uint8_t> buf);
  // The rest of the body; fails once it grows past 64 MiB.
  base::Result<std::string> ReadAll();
  void Close();
  ~Response();
  Response();
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;

  class BodyReader;  // the transport's side of the body
  std::unique_ptr<BodyReader> body_;
};

// "Access denied: <message>"; unwraps to the message error.
extern const base::ErrorIdentity kAccessDeniedError;
// "Preconditions failed: <message>".
extern const base::ErrorIdentity kPreconditionsFailedError;
// A reply with another status than expected.
extern const base::ErrorIdentity kHTTPStatusError;
struct HTTPStatusDetail : base::ErrorDetail {
  int HTTPStatus = 0;
  Header Headers;
};

using DialFunc = std::function<base::Result<std::unique_ptr<safesocket::Conn>>(base::Deadline, std::string_view network,
                                                                               std::string_view address)>;
using TransportFunc = std::function<base::Result<Response>(Request&, base::Deadline)>;

class Client {
 public:
  DialFunc Dial;            // replaces the pipe connector when set
  TransportFunc Transport;  // replaces the HTTP transport when set
  std::string Socket;       // pipe path; empty selects kEnginePipe
  bool UseSocketOnly = false;
  bool OmitAuth = false;

  // Adds the capability header and sends; the reply's status is not looked at.
  base::Result<Response> DoLocalRequest(Request req, base::Deadline deadline);

  base::Result<ipnstate::Status> StatusWithoutPeers(base::Deadline deadline);
  base::Result<ipn::Prefs> GetPrefs(base::Deadline deadline);
  base::Result<ipn::Prefs> EditPrefs(base::Deadline deadline, const ipn::MaskedPrefs& edit);
  base::Result<void> Start(base::Deadline deadline, const ipn::Options& options);
  base::Result<void> StartLoginInteractive(base::Deadline deadline);
  struct ProfileStatusResult {
    ipn::LoginProfile Current;
    std::vector<ipn::LoginProfile> All;
  };
  base::Result<ProfileStatusResult> ProfileStatus(base::Deadline deadline);

 private:
  // The HTTP client: Transport, or an HTTP/1.1 transport over Dial or the
  // pipe. Built by the first request, exactly once.
  TransportFunc tsClient_;
  std::once_flag tsClientOnce_;
};

}  // namespace local
