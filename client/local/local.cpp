#include "client/local/local.h"

#include <algorithm>
#include <memory>

#include "base/format.h"
#include "client/local/http_transport.h"
#include "client/local/request.h"

namespace local {
namespace {

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

base::Result<std::string> get200(Client& client, base::Deadline deadline, std::string_view path) {
  return send(client, deadline, "GET", path, 200, std::nullopt);
}

base::Result<ipnstate::Status> status(Client& client, base::Deadline deadline, std::string_view query) {
  std::string body = TRY(get200(client, deadline, "/localapi/v0/status" + std::string(query)));
  return decodeJSON<ipnstate::Status>(body);
}

}  // namespace

bool HeaderLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lowerASCII(x) < lowerASCII(y); });
}

base::Result<Response> Client::DoLocalRequest(Request req, base::Deadline deadline) {
  req.Headers.erase(std::string(kCapabilityHeader));
  req.Headers.emplace(kCapabilityHeader, kCapabilityVersion);
  std::call_once(tsClientOnce_, [this] {
    if (Transport) {
      tsClient_ = Transport;
      return;
    }
    DialFunc dial = Dial;
    if (!dial) {
      dial = [this](base::Deadline d, std::string_view network, std::string_view address) {
        return dialPipe(Socket, d, network, address);
      };
    }
    auto transport = std::make_shared<HTTPTransport>(std::move(dial));
    tsClient_ = [transport](Request& r, base::Deadline d) { return transport->RoundTrip(r, d); };
  });
  auto resp = tsClient_(req, deadline);
  if (!resp.has_value()) return urlError(req.Method, req.Path, std::move(resp).error());
  return resp;
}

base::Result<ipnstate::Status> Client::StatusWithoutPeers(base::Deadline deadline) {
  return status(*this, deadline, "?peers=false");
}

base::Result<ipn::Prefs> Client::GetPrefs(base::Deadline deadline) {
  std::string body = TRY(get200(*this, deadline, "/localapi/v0/prefs"));
  ipn::Prefs prefs;
  if (auto r = json::Unmarshal(body, prefs); !r.has_value()) {
    return base::Errorf("invalid prefs JSON: %w", r.error());
  }
  return prefs;
}

base::Result<ipn::Prefs> Client::EditPrefs(base::Deadline deadline, const ipn::MaskedPrefs& edit) {
  std::string body = TRY(send(*this, deadline, "PATCH", "/localapi/v0/prefs", 200, jsonBody(edit)));
  return decodeJSON<ipn::Prefs>(body);
}

base::Result<void> Client::Start(base::Deadline deadline, const ipn::Options& options) {
  TRY(send(*this, deadline, "POST", "/localapi/v0/start", 204, jsonBody(options)));
  return {};
}

base::Result<void> Client::StartLoginInteractive(base::Deadline deadline) {
  TRY(send(*this, deadline, "POST", "/localapi/v0/login-interactive", 204, std::nullopt));
  return {};
}

base::Result<Client::ProfileStatusResult> Client::ProfileStatus(base::Deadline deadline) {
  ProfileStatusResult result;
  std::string current = TRY(get200(*this, deadline, "/localapi/v0/profiles/current"));
  result.Current = TRY(decodeJSON<ipn::LoginProfile>(current));
  std::string all = TRY(get200(*this, deadline, "/localapi/v0/profiles/"));
  result.All = TRY(decodeJSON<std::vector<ipn::LoginProfile>>(all));
  return result;
}

}  // namespace local
