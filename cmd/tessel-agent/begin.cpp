/*
 * Takes an enrolment from the first status to a result. A pending registration that passes
 * registrationChallenge is resumed; otherwise the engine is started, the login requested and the
 * status polled. Both ways end in pending, which fetches the machine key. Engine failures before
 * that point return as errors through TRY, while those inside pending become fixed failure
 * results.
 */
#include "cmd/tessel-agent/begin.h"

#include "cmd/tessel-agent/checks.h"
#include "cmd/tessel-agent/status.h"
#include "cmd/tessel-agent/ticker.h"
#include "json/json.h"
#include "util/stdio/first_value.h"

namespace agent {
namespace {

// The registration endpoint's reply; other members are ignored.
struct registrationReply {
  std::string MachineKey;

  static const json::FieldTable<registrationReply>& JSONFields() {
    static const json::FieldTable<registrationReply> table(
        "agent.registrationReply", {json::Field<&registrationReply::MachineKey>("machine_key")});
    return table;
  }
};

// One sign is enough. An empty address list or a user ID of 0 does not count, so a registration
// still awaiting approval can be resumed.
bool enrolled(const ipnstate::Status& st) {
  return (st.TailscaleIPs && !st.TailscaleIPs->empty()) || (st.Self && !st.Self->UserID.IsZero());
}

// The machine key in the reply, or empty when the reply is not usable.
std::string machineKeyFrom(local::Response& reply) {
  if (reply.StatusCode != 200) return {};
  // Reading stops at the end of the first JSON value, so trailing bytes do no harm, but a value
  // that ends past the limit is unusable.
  auto body =
      stdio::ReadFirstValue([&reply](std::span<uint8_t> buf) { return reply.ReadBody(buf); }, kRegistrationReplyLimit);
  if (!body) return {};
  registrationReply decoded;
  if (!json::DecodeFirst(*body, decoded)) return {};
  return validMachineKey(decoded.MachineKey) ? decoded.MachineKey : std::string();
}

}  // namespace

ipn::Prefs enrolmentPrefs(const std::string& device_name, const std::string& control_url) {
  ipn::Prefs p;
  p.ControlURL = control_url;
  p.RouteAll = true;
  p.CorpDNS = true;
  p.WantRunning = true;
  p.Hostname = device_name;
  p.ForceDaemon = true;
  p.NoStatefulFiltering = opt::Bool::True();
  p.NetfilterMode = preftype::NetfilterMode::kOn;
  p.AutoUpdate.Check = true;
  p.AutoUpdate.Apply = opt::Bool::Unset();
  return p;
}

base::Result<result> begin(base::Deadline deadline, local::Client& client, const std::string& device_name,
                           const std::string& control_url) {
  ipnstate::Status st = TRY(client.StatusWithoutPeers(deadline));
  // Comes before the AuthURL check: an enrolled engine that also offers an address is still
  // reported as enrolled.
  if (enrolled(st)) return failureResult(failure::kAlreadyEnrolled);
  // A registration already pending for this control server is reported
  // again; one for another server, or a malformed one, is started anew.
  if (!st.AuthURL.empty()) {
    if (auto token = registrationChallenge(st.AuthURL, control_url)) return pending(deadline, client, st, *token);
  }

  ipn::Options options;
  options.UpdatePrefs = enrolmentPrefs(device_name, control_url);
  // Start must come first, as it sets the control server that the login then registers with.
  TRY(client.Start(deadline, options));
  TRY(client.StartLoginInteractive(deadline));

  Ticker ticker(kRegistrationPollInterval);
  // Failed polls do not end the loop; when the deadline passes, Wait does, with its error.
  for (;;) {
    TRY(ticker.Wait(deadline));
    auto polled = client.StatusWithoutPeers(deadline);
    // A failed poll is retried at the next tick.
    if (!polled || polled->AuthURL.empty()) continue;
    // Unlike the address found before the start, one that fails its check here ends the enrolment
    // with an error.
    std::string token = TRY(registrationChallenge(polled->AuthURL, control_url));
    return pending(deadline, client, *polled, token);
  }
}

result pending(base::Deadline deadline, local::Client& client, const ipnstate::Status& st, const std::string& token) {
  result r = statusResult(st);
  r.Challenge = token;
  // Set after statusResult, to replace the engine's own state.
  r.State = "AwaitingApproval";

  local::Request req;
  req.Method = "GET";
  req.Path = kRegistrationPath;
  auto reply = client.DoLocalRequest(std::move(req), deadline);
  if (!reply) return failureResult(failure::kIdentityUnreachable);
  std::string machine_key = machineKeyFrom(*reply);
  // The key has been copied out by now, and the reply is closed whether or not it was usable.
  reply->Close();
  if (machine_key.empty()) return failureResult(failure::kIdentityUnusable);
  r.MachineKey = std::move(machine_key);
  return r;
}

}  // namespace agent
