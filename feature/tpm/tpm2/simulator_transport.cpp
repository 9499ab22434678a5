#if TESSEL_TEST_HOOKS

#include "feature/tpm/tpm2/simulator_transport_internal.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/format.h"
#include "feature/tpm/tpm2/simulator_connection_internal.h"
#include "feature/tpm/tpm2/transport_internal.h"

namespace tpm2::detail {

namespace {

// Every Transport of the process to a simulator is the same owner: what one
// leaves loaded stays loaded until the process ends, so that leaks stay
// visible between operations.
constexpr uint64_t kProcessOwner = 0;

class simulatorTransport final : public Transport {
 public:
  // `connection` has counted this Transport in already.
  explicit simulatorTransport(std::shared_ptr<SimulatorConnection> connection) : connection_(std::move(connection)) {}
  ~simulatorTransport() override { (void)Close(); }

  base::Result<base::Bytes> Send(std::span<const uint8_t> command) override {
    if (!connection_) return base::Error("TPM simulator connection is closed");
    return connection_->Send(kProcessOwner, command);
  }

  base::Result<void> Close() override {
    if (connection_) {
      connection_->Release();
      connection_.reset();
    }
    return {};
  }

 private:
  std::shared_ptr<SimulatorConnection> connection_;
};

class connectionRegistry {
 public:
  // Never destroyed: the exit flush may run after static destructors.
  static connectionRegistry& get() {
    static connectionRegistry* registry = [] {
      auto* r = new connectionRegistry;
      std::atexit([] { connectionRegistry::get().flushAtExit(); });
      return r;
    }();
    return *registry;
  }

  std::shared_ptr<SimulatorConnection> connectionTo(const SimulatorAddress& address) {
    std::lock_guard lock(mu_);
    std::shared_ptr<SimulatorConnection>& c = connections_[{address.host, address.port}];
    if (!c) c = std::make_shared<SimulatorConnection>(address);
    return c;
  }

 private:
  connectionRegistry() : pid_(currentProcessID()) {}

  void flushAtExit() {
    // A forked child that exits must leave its parent's objects alone.
    if (currentProcessID() != pid_) return;
    std::vector<std::shared_ptr<SimulatorConnection>> all;
    {
      std::lock_guard lock(mu_);
      for (auto& [_, c] : connections_) all.push_back(c);
    }
    // As TBS and the kernel's resource manager do when a process ends; the
    // tests' record shows what a run left for this.
    const char* record = std::getenv("TESSEL_TEST_TPM_RECORD");
    for (const auto& c : all) {
      std::vector<uint32_t> flushed = c->FlushLeftovers(kProcessOwner);
      if (record != nullptr) AppendFlushRecord(record, "exit", pid_, kProcessOwner, flushed);
    }
  }

  const uint64_t pid_;
  std::mutex mu_;
  std::map<std::pair<std::string, uint16_t>, std::shared_ptr<SimulatorConnection>> connections_;
};

}  // namespace

base::Result<SimulatorAddress> ParseSimulatorAddress(std::string_view text) {
  auto malformed = [&] {
    return base::Errorf("malformed TESSEL_TEST_TPM %q: want host:port with a port from 1 to 65535", text);
  };
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return malformed();
  std::string_view host = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find_first_of("[]:") != std::string_view::npos) {
    return malformed();
  }
  if (host.empty() || port.empty() || port.size() > 5) return malformed();
  uint32_t number = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return malformed();
    number = number * 10 + static_cast<uint32_t>(c - '0');
  }
  if (number == 0 || number > 65535) return malformed();
  return SimulatorAddress{std::string(host), static_cast<uint16_t>(number)};
}

base::Result<std::unique_ptr<Transport>> openSimulatorTransport(std::string_view address) {
  SimulatorAddress parsed = TRY(ParseSimulatorAddress(address));
  std::shared_ptr<SimulatorConnection> connection = connectionRegistry::get().connectionTo(parsed);
  TRY(connection->Acquire());
  return std::unique_ptr<Transport>(std::make_unique<simulatorTransport>(std::move(connection)));
}

}  // namespace tpm2::detail

#endif  // TESSEL_TEST_HOOKS
