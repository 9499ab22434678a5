#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/log.h"
#include "base/result.h"
#include "cmd/tessel-engine-sim/http_server.h"
#include "cmd/tessel-engine-sim/listener.h"
#include "cmd/tessel-engine-sim/record.h"
#include "cmd/tessel-engine-sim/service_state.h"

namespace enginesim {

// Serves one simulated service on its pipe: one thread accepts, one thread
// per connection answers. Every request is recorded before it is answered.
class EndpointServer {
 public:
  // Listens at `path` and starts accepting. `state` and `log` (which may be
  // null) must outlive the server; `errors` receives failures that end the
  // accepting or lose a record.
  static base::Result<std::unique_ptr<EndpointServer>> Start(const std::string& path, ServiceState& state,
                                                             RequestLog* log, base::Logf errors);
  ~EndpointServer() { Stop(); }

  // See Listener::SetBusy.
  base::Result<void> SetBusy(bool busy) { return listener_->SetBusy(busy); }

  // Stops accepting, cuts every connection and waits for their threads;
  // replies held back by a delay are dropped.
  void Stop();

 private:
  struct Connection {
    std::unique_ptr<ServerConn> conn;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  EndpointServer(std::unique_ptr<Listener> listener, ServiceState& state, RequestLog* log, base::Logf errors)
      : listener_(std::move(listener)), state_(state), log_(log), errors_(std::move(errors)) {}

  void AcceptLoop();
  Outcome Handle(const IncomingRequest& request);
  // False when the server stops first.
  bool Sleep(std::chrono::milliseconds d);

  std::unique_ptr<Listener> listener_;
  ServiceState& state_;
  RequestLog* const log_;
  const base::Logf errors_;
  std::thread accept_thread_;

  std::mutex mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::list<std::unique_ptr<Connection>> conns_;
};

}  // namespace enginesim
