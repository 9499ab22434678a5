/*
 * Answers local-interface requests for one simulated service from memory. Handle splits the
 * target, takes at most one matching fault and, unless that fault replaces or drops the reply,
 * passes the request through AnswerLocked to a handler that reads or changes the status and
 * preferences. A login goes in two steps: LoginInteractive stores an address with a due time, and
 * a later status request moves it into the status once that time is reached. Approve turns either
 * stage into an enrolled node. The mutex is not recursive, so the Locked helpers and the handlers
 * must never take it themselves.
 */
#include "cmd/tessel-engine-sim/service_state.h"

#include <array>

#include "base/format.h"
#include "cmd/tessel-engine-sim/pref_edit.h"
#include "crypto/random.h"
#include "json/json.h"

namespace enginesim {

namespace {

constexpr std::string_view kStatusPath = "/localapi/v0/status";
constexpr std::string_view kPrefsPath = "/localapi/v0/prefs";
constexpr std::string_view kCurrentProfilePath = "/localapi/v0/profiles/current";
// The trailing slash belongs to the path. Routes are compared whole, so this entry does not
// swallow profiles/current.
constexpr std::string_view kProfilesPath = "/localapi/v0/profiles/";
constexpr std::string_view kStartPath = "/localapi/v0/start";
constexpr std::string_view kLoginInteractivePath = "/localapi/v0/login-interactive";
constexpr std::string_view kRegistrationPath = "/localapi/v0/lumenfield-registration";

// Cut off, so that no JSON reader accepts it.
constexpr std::string_view kMalformedBody = R"({"malformed":)";

struct errorBody {
  std::string error;
  static const json::FieldTable<errorBody>& JSONFields() {
    static const json::FieldTable<errorBody> table("enginesim.ErrorBody", {json::Field<&errorBody::error>("error")});
    return table;
  }
};

struct registrationBody {
  key::MachinePublic machine_key;
  static const json::FieldTable<registrationBody>& JSONFields() {
    static const json::FieldTable<registrationBody> table("enginesim.RegistrationBody",
                                                          {json::Field<&registrationBody::machine_key>("machine_key")});
    return table;
  }
};

template <typename T>
Reply jsonReply(int status, const T& value) {
  // An encoding failure is reported as plain text because errorReply itself goes through this
  // function.
  auto body = json::Marshal(value);
  if (!body) return {500, "text/plain; charset=utf-8", "encoding the reply: " + body.error().Message()};
  return {status, "application/json", std::move(*body)};
}

Reply errorReply(int status, std::string message) { return jsonReply(status, errorBody{std::move(message)}); }

Reply noContent() { return {204, "", ""}; }

// Compares whole pieces between "&" signs, without percent-decoding. For "a=1&peers=false" the
// piece "a=1" differs and is cut off with its "&", then "peers=false" matches; "peers=falsey"
// would not.
bool queryHas(std::string_view query, std::string_view param) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    if (query.substr(0, amp) == param) return true;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}

// Judges by the first byte alone, so JSON with leading white space counts as text. An empty body
// gets no type, as Reply requires.
std::string contentTypeFor(std::string_view body) {
  if (body.empty()) return "";
  return body[0] == '{' || body[0] == '[' ? "application/json" : "text/plain; charset=utf-8";
}

}  // namespace

std::string NewRegistrationToken() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  static_assert(kAlphabet.size() == 64);
  std::array<uint8_t, 24> raw{};
  crypto::RandomBytes(raw);
  std::string token;
  // The mask keeps six bits, an index from 0 to 63, which is why the alphabet must have exactly 64
  // characters. As 64 divides 256, uniform bytes give uniform characters.
  for (uint8_t b : raw) token += kAlphabet[b & 63];
  return token;
}

base::Result<std::string> RegistrationURL(std::string_view control_url, std::string_view token) {
  size_t scheme_end = control_url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) {
    return base::Errorf("control server URL %q has no scheme", control_url);
  }
  size_t host_end = control_url.find_first_of("/?#", scheme_end + 3);
  std::string origin(control_url.substr(0, host_end));
  if (origin.size() == scheme_end + 3) return base::Errorf("control server URL %q has no host", control_url);
  return origin + "/register/" + std::string(token);
}

ServiceState::ServiceState(Service service, EndpointScenario scenario, Clock clock)
    : service_(service),
      scenario_(std::move(scenario)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {
  // No lock is needed here, as no other thread can know the object yet.
  ResetLocked();
}

void ServiceState::Reset() {
  std::lock_guard lock(mu_);
  ResetLocked();
}

// Copies from the const scenario, so faults that were counted down or used up come back with their
// full count.
void ServiceState::ResetLocked() {
  status_ = scenario_.status;
  prefs_ = scenario_.prefs;
  faults_ = scenario_.faults;
  pending_.reset();
}

base::Result<void> ServiceState::AddFault(Fault fault) {
  TRY(ValidateFault(fault));
  std::lock_guard lock(mu_);
  faults_.push_back(std::move(fault));
  return {};
}

void ServiceState::ClearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

void ServiceState::OfferDueLoginLocked() {
  // The comparison includes the due time itself, so a delay of 0 shows the address in the very
  // next status reply.
  if (pending_ && clock_() >= pending_->due) {
    status_.AuthURL = pending_->auth_url;
    pending_.reset();
  }
}

// Either a tailnet address or a Self entry with a user is enough. A Self entry holding only an ID
// or a key does not count.
bool ServiceState::EnrolledLocked() const {
  bool has_ips = status_.TailscaleIPs.has_value() && !status_.TailscaleIPs->empty();
  return has_ips || (status_.Self.has_value() && !status_.Self->UserID.IsZero());
}

base::Result<void> ServiceState::Approve() {
  std::lock_guard lock(mu_);
  if (!pending_ && status_.AuthURL.empty()) return base::Errorf("no registration is pending");
  // Without this, a login approved before its due time would put its address back into the status
  // later.
  pending_.reset();
  const Approval& a = scenario_.approval;
  status_.AuthURL.clear();
  status_.BackendState = "Running";
  status_.HaveNodeKey = true;
  status_.TailscaleIPs = a.tailscale_ips;
  ipnstate::PeerStatus& self = status_.Self ? *status_.Self : status_.Self.emplace();
  // Identity fields are filled only where they are zero, so a node the scenario already describes
  // keeps its own. Owner, online flag and addresses are overwritten.
  if (self.ID.IsZero()) self.ID = a.stable_node_id;
  if (self.NodeID.IsZero()) self.NodeID = a.node_id;
  if (self.PublicKey.IsZero()) self.PublicKey = a.node_key;
  if (!prefs_.Hostname.empty()) self.HostName = prefs_.Hostname;
  self.UserID = a.user_id;
  self.Online = true;
  self.TailscaleIPs = a.tailscale_ips;
  auto& users = status_.User ? *status_.User : status_.User.emplace();
  tailcfg::UserProfile& user = users[a.user_id];
  user.ID = a.user_id;
  user.LoginName = a.login_name;
  user.DisplayName = a.display_name;
  return {};
}

std::optional<Fault> ServiceState::TakeFaultLocked(std::string_view method, std::string_view path) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->path != path || (!it->method.empty() && it->method != method)) continue;
    // Copied first, because the erase below destroys the element. A count of 2 serves two requests
    // and goes with the second; a count of 0 is never decremented and stays until the faults are
    // cleared.
    Fault f = *it;
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

Outcome ServiceState::Handle(std::string_view method, std::string_view target, std::string_view body) {
  size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);

  std::lock_guard lock(mu_);
  // Taken before routing, so a fault can also answer a path that has no route.
  std::optional<Fault> fault = TakeFaultLocked(method, path);
  Outcome out;
  // The delay is only reported to the caller; waiting here would hold the mutex and block other
  // requests.
  if (fault) out.delay = std::chrono::milliseconds(fault->delay_ms);
  if (fault && fault->kind == FaultKind::kReply) {
    out.reply = {static_cast<int>(fault->status), contentTypeFor(fault->body), fault->body};
    return out;
  }
  if (fault && fault->kind == FaultKind::kDrop) {
    out.delivery = Delivery::kDropped;
    return out;
  }
  out.reply = AnswerLocked(method, path, query, body);
  if (fault && fault->kind == FaultKind::kMalformed) {
    out.reply.content_type = "application/json";
    out.reply.body = kMalformedBody;
  }
  if (fault && fault->kind == FaultKind::kTruncated) out.delivery = Delivery::kTruncated;
  return out;
}

// The table only tells 404 from 405; the comparisons below it choose the handler. A new endpoint
// needs both: without a row it answers 404, without a comparison 405.
Reply ServiceState::AnswerLocked(std::string_view method, std::string_view path, std::string_view query,
                                 std::string_view body) {
  struct Route {
    std::string_view path;
    std::string_view method;
    bool engine_only;
  };
  static constexpr Route kRoutes[] = {
      {kStatusPath, "GET", false},
      {kPrefsPath, "GET", false},
      {kPrefsPath, "PATCH", false},
      {kCurrentProfilePath, "GET", false},
      {kProfilesPath, "GET", false},
      {kStartPath, "POST", false},
      {kLoginInteractivePath, "POST", false},
      {kRegistrationPath, "GET", true},
  };
  bool path_known = false;
  for (const Route& r : kRoutes) {
    if (r.path != path || (r.engine_only && service_ != Service::kEngine)) continue;
    path_known = true;
    if (r.method == method) break;
  }
  if (!path_known) return errorReply(404, base::Format("no handler for %s", path));

  if (path == kStatusPath && method == "GET") return Status(query);
  if (path == kPrefsPath && method == "GET") return jsonReply(200, prefs_);
  if (path == kPrefsPath && method == "PATCH") return EditPrefs(body);
  if (path == kCurrentProfilePath && method == "GET") return jsonReply(200, scenario_.current_profile);
  if (path == kProfilesPath && method == "GET") return jsonReply(200, scenario_.profiles);
  if (path == kStartPath && method == "POST") return Start(body);
  if (path == kLoginInteractivePath && method == "POST") return LoginInteractive();
  if (path == kRegistrationPath && method == "GET") return jsonReply(200, registrationBody{scenario_.machine_key});
  return errorReply(405, base::Format("method %s not allowed for %s", method, path));
}

Reply ServiceState::Status(std::string_view query) {
  OfferDueLoginLocked();
  if (!queryHas(query, "peers=false")) return jsonReply(200, status_);
  // The peers are removed from a copy, since the stored map must still be there for later
  // requests.
  ipnstate::Status view = status_;
  view.Peer.reset();
  return jsonReply(200, view);
}

Reply ServiceState::EditPrefs(std::string_view body) {
  ipn::MaskedPrefs edit;
  auto read = json::Unmarshal(body, edit);
  if (!read) return errorReply(400, base::Format("decoding the preference edit: %s", read.error().Message()));
  ApplyPrefEdit(prefs_, edit);
  // Reads the preference after the edit. A service that is not enrolled keeps its state, whatever
  // WantRunning says.
  if (edit.WantRunningSet && EnrolledLocked()) status_.BackendState = prefs_.WantRunning ? "Running" : "Stopped";
  return jsonReply(200, prefs_);
}

Reply ServiceState::Start(std::string_view body) {
  ipn::Options options;
  auto read = json::Unmarshal(body, options);
  if (!read) return errorReply(400, base::Format("decoding the start options: %s", read.error().Message()));
  // Replaces the preferences as a whole, unlike EditPrefs, and must come before the state is
  // derived from WantRunning.
  if (options.UpdatePrefs) prefs_ = *options.UpdatePrefs;
  if (EnrolledLocked()) {
    status_.BackendState = prefs_.WantRunning ? "Running" : "Stopped";
  } else {
    status_.BackendState = "NeedsLogin";
  }
  return noContent();
}

Reply ServiceState::LoginInteractive() {
  std::string url = scenario_.registration_url;
  if (url.empty()) {
    auto made = RegistrationURL(prefs_.ControlURL, NewRegistrationToken());
    // Returns before any state changes, so a failed login leaves an earlier offer standing.
    if (!made) return errorReply(500, made.error().Message());
    url = std::move(*made);
  }
  // A new login replaces whatever registration was offered before.
  status_.AuthURL.clear();
  pending_ = PendingLogin{std::move(url), clock_() + std::chrono::milliseconds(scenario_.registration_delay_ms)};
  // An enrolled service keeps its state while it waits for a new login.
  if (!EnrolledLocked()) status_.BackendState = "NeedsLogin";
  return noContent();
}

}  // namespace enginesim
