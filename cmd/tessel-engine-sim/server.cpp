/*
 * Runs the threads that carry requests from a pipe to a ServiceState and its outcomes back. The
 * accept thread starts one thread per connection, and each of those passes its requests to Handle.
 * mu_ guards stopping_ and, while the accept thread runs, the connection list.
 */
#include "cmd/tessel-engine-sim/server.h"

#include "base/format.h"

namespace enginesim {

base::Result<std::unique_ptr<EndpointServer>> EndpointServer::Start(const std::string& path, ServiceState& state,
                                                                    RequestLog* log, base::Logf errors) {
  auto listener = TRY(Listener::Listen(path));
  std::unique_ptr<EndpointServer> s(new EndpointServer(std::move(listener), state, log, std::move(errors)));
  // The thread keeps a plain pointer, which stays valid when the unique_ptr is returned because
  // the object itself does not move.
  s->accept_thread_ = std::thread([server = s.get()] { server->AcceptLoop(); });
  return s;
}

void EndpointServer::AcceptLoop() {
  for (;;) {
    auto accepted = listener_->Accept();
    if (!accepted) {
      errors_(base::Format("%s: accept: %s", ServiceName(state_.service()), accepted.error().Message()));
      return;
    }
    if (*accepted == nullptr) return;
    std::lock_guard lock(mu_);
    for (auto it = conns_.begin(); it != conns_.end();) {
      // Finished connections are reaped only when a new one arrives. `done` is the last thing a
      // connection thread sets, so the join is short.
      if ((*it)->done) {
        (*it)->thread.join();
        it = conns_.erase(it);
      } else {
        ++it;
      }
    }
    auto c = std::make_unique<Connection>();
    c->conn = std::move(*accepted);
    Connection* raw = c.get();
    c->thread = std::thread([this, raw] {
      // Connection failures only end this connection; the client sees them.
      (void)ServeHTTP(*raw->conn, [this](const IncomingRequest& r) { return Handle(r); });
      raw->conn->Close();
      raw->done = true;
    });
    conns_.push_back(std::move(c));
  }
}

Outcome EndpointServer::Handle(const IncomingRequest& request) {
  if (log_ != nullptr) {
    auto recorded = log_->Append({state_.service(), request.method, request.target, request.headers, request.body});
    if (!recorded) errors_(base::Format("%s: %s", ServiceName(state_.service()), recorded.error().Message()));
  }
  Outcome out = state_.Handle(request.method, request.target, request.body);
  // A wait cut short by Stop turns the reply into a dropped one.
  if (out.delay.count() > 0 && !Sleep(out.delay)) out.delivery = Delivery::kDropped;
  return out;
}

bool EndpointServer::Sleep(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return !stop_cv_.wait_for(lock, d, [&] { return stopping_; });
}

void EndpointServer::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  stop_cv_.notify_all();
  listener_->Close();
  // The accept thread may still add a connection until it ends, so it is joined before the list is
  // walked without the lock.
  if (accept_thread_.joinable()) accept_thread_.join();
  for (auto& c : conns_) c->conn->Interrupt();
  for (auto& c : conns_) c->thread.join();
  conns_.clear();
}

}  // namespace enginesim
