#pragma once

// The in-memory state of one simulated service and its answers to the local
// interface, free of any transport so that it can be tested directly.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cmd/tessel-engine-sim/scenario.h"

namespace enginesim {

struct Reply {
  int status = 200;
  std::string content_type;  // empty when there is no body
  std::string body;
};

// How the transport delivers a reply.
enum class Delivery : uint8_t {
  kWhole,
  kTruncated,  // a Content-Length larger than the body, then close
  kDropped,    // close without answering
};

struct Outcome {
  Reply reply;
  Delivery delivery = Delivery::kWhole;
  std::chrono::milliseconds delay{0};  // wait before delivering
};

// One service's state, seeded from its scenario. All members may be called
// from several threads at once.
//
// What it answers (JSON bodies; failures as {"error": "..."}):
//   GET   /localapi/v0/status[?peers=false]   the status; without the Peer map on request
//   GET   /localapi/v0/prefs                   the preferences
//   PATCH /localapi/v0/prefs                   applies a MaskedPrefs; answers the preferences
//                                              after it. WantRunning switches an enrolled
//                                              service between "Running" and "Stopped"
//   GET   /localapi/v0/profiles/current        the scenario's current profile
//   GET   /localapi/v0/profiles/               the scenario's profile list
//   POST  /localapi/v0/start                   Options: UpdatePrefs, when present, replaces the
//                                              preferences; 204. State "NeedsLogin" unless enrolled
//   POST  /localapi/v0/login-interactive       204; the registration address appears in the
//                                              status after the scenario's delay
//   GET   /localapi/v0/lumenfield-registration {"machine_key": "mkey:..."} (engine only)
// Other paths get 404, other methods 405, undecodable bodies 400.
class ServiceState {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `clock` defaults to the steady clock; tests pass their own.
  ServiceState(Service service, EndpointScenario scenario, Clock clock = {});

  Service service() const { return service_; }
  // Whether the scenario starts this service with every pipe instance busy.
  bool ScenarioBusy() const { return scenario_.busy; }

  // Answers one request; `target` is the path with its query. A fault of kind
  // reply or drop stands in for the service, which then changes nothing; the
  // other kinds let the service act and spoil only the delivery.
  Outcome Handle(std::string_view method, std::string_view target, std::string_view body);

  // Enrols the computer whose registration is pending: state "Running", the
  // approval's addresses, a Self entry owned by the approval's user and
  // online, that user in the User map, no AuthURL. Fails when no
  // registration is pending (no interactive login since the last approval
  // and no AuthURL in the status).
  base::Result<void> Approve();

  // Adds a fault after the ones already set; the first matching fault wins.
  base::Result<void> AddFault(Fault fault);
  void ClearFaults();
  // Back to the scenario: state, faults, no pending login.
  void Reset();

 private:
  struct PendingLogin {
    std::string auth_url;
    std::chrono::steady_clock::time_point due;
  };

  void ResetLocked();
  // Moves a pending login whose delay has passed into the status.
  void OfferDueLoginLocked();
  bool EnrolledLocked() const;
  // Takes the first fault matching the request, counting it down.
  std::optional<Fault> TakeFaultLocked(std::string_view method, std::string_view path);
  Reply AnswerLocked(std::string_view method, std::string_view path, std::string_view query, std::string_view body);
  Reply Status(std::string_view query);
  Reply EditPrefs(std::string_view body);
  Reply Start(std::string_view body);
  Reply LoginInteractive();

  const Service service_;
  const EndpointScenario scenario_;
  const Clock clock_;

  std::mutex mu_;
  ipnstate::Status status_;
  ipn::Prefs prefs_;
  std::vector<Fault> faults_;
  std::optional<PendingLogin> pending_;
};

// A registration token: 24 characters from A-Z, a-z, 0-9, "_" and "-".
std::string NewRegistrationToken();

// "<scheme>://<host>/register/<token>" for the control server URL.
base::Result<std::string> RegistrationURL(std::string_view control_url, std::string_view token);

}  // namespace enginesim
