#if TESSEL_TEST_HOOKS

#include "feature/tpm/tpm2/simulator_transport.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/format.h"
#include "feature/tpm/tpm2/marshal.h"
#include "feature/tpm/tpm2/tcp_socket.h"
#include "feature/tpm/tpm2/tpm2.h"
#include "feature/tpm/tpm2/transport_internal.h"

namespace tpm2::detail {

namespace {

constexpr uint32_t TPM_CC_CreateLoaded = 0x00000191;

// Far above any TPM response; a larger size means the stream is out of step.
constexpr uint32_t kMaxResponseSize = 64 * 1024;

// How many handles of one kind the exit flush asks about; a simulator holds
// far fewer.
constexpr uint32_t kHandleQueryCount = 256;

// One simulator as this process sees it: the socket that every Transport to
// it shares, open while any of them is, and the handles of the transient
// objects and sessions the process created there and has not flushed.
class Connection {
 public:
  Connection(SimulatorAddress address, std::string name) : address_(std::move(address)), name_(std::move(name)) {}

  // Counts a Transport in; the first one connects.
  base::Result<void> Acquire() {
    std::lock_guard lock(mu_);
    if (!socket_) TRY(ConnectLocked());
    ++users_;
    return {};
  }

  // Counts a Transport in without connecting: the exit flush connects only
  // when it has something to send.
  void AddUser() {
    std::lock_guard lock(mu_);
    ++users_;
  }

  // Counts a Transport out; the last one closes the socket and flushes
  // nothing.
  void Release() {
    std::lock_guard lock(mu_);
    if (--users_ == 0) socket_.reset();
  }

  base::Result<base::Bytes> Send(std::span<const uint8_t> command) {
    std::lock_guard lock(mu_);
    // No socket here means an earlier exchange broke it, or the exit flush
    // runs after every Transport closed.
    if (!socket_) TRY(ConnectLocked());
    base::Result<base::Bytes> response = ExchangeLocked(command);
    if (!response) {
      // Whatever is left of a broken exchange would answer the next command.
      socket_.reset();
      return base::Errorf("TPM simulator at %s: %w", name_, response.error());
    }
    TrackLocked(command, *response);
    return response;
  }

  std::vector<uint32_t> Tracked() {
    std::lock_guard lock(mu_);
    return {tracked_.begin(), tracked_.end()};
  }

 private:
  base::Result<void> ConnectLocked() {
    base::Result<TcpSocket> s = TcpSocket::Connect(address_.host, address_.port);
    if (!s) return base::Errorf("connecting to the TPM simulator at %s: %w", name_, s.error());
    socket_ = std::move(*s);
    return {};
  }

  base::Result<base::Bytes> ExchangeLocked(std::span<const uint8_t> command) {
    TRY(socket_->WriteAll(command));
    base::Bytes response(kHeaderSize);
    TRY(socket_->ReadFull(response));
    uint32_t size = ReadUint32(response, 2);
    if (size < kHeaderSize || size > kMaxResponseSize) {
      return base::Errorf("response header gives a size of %d bytes", size);
    }
    response.resize(size);
    TRY(socket_->ReadFull(std::span(response).subspan(kHeaderSize)));
    return response;
  }

  // Notes the handle a successful command created or flushed. Every command
  // that creates one returns it first in the response's handle area.
  void TrackLocked(std::span<const uint8_t> command, std::span<const uint8_t> response) {
    if (command.size() < kHeaderSize || response.size() < kHeaderSize) return;
    if (ReadUint32(response, 6) != TPM_RC_SUCCESS) return;
    switch (ReadUint32(command, 6)) {
      case TPM_CC_CreatePrimary:
      case TPM_CC_Load:
      case TPM_CC_StartAuthSession:
      case TPM_CC_CreateLoaded:
        if (response.size() >= kHeaderSize + 4) tracked_.insert(ReadUint32(response, kHeaderSize));
        break;
      case TPM_CC_FlushContext:
        if (command.size() >= kHeaderSize + 4) tracked_.erase(ReadUint32(command, kHeaderSize));
        break;
      default:
        break;
    }
  }

  const SimulatorAddress address_;
  const std::string name_;
  std::mutex mu_;
  std::optional<TcpSocket> socket_;
  int users_ = 0;
  std::set<uint32_t> tracked_;
};

class SimulatorTransport final : public Transport {
 public:
  // `connection` has counted this Transport in already.
  explicit SimulatorTransport(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
  ~SimulatorTransport() override { (void)Close(); }

  base::Result<base::Bytes> Send(std::span<const uint8_t> command) override {
    if (!connection_) return base::Error("TPM simulator connection is closed");
    return connection_->Send(command);
  }

  base::Result<void> Close() override {
    if (connection_) {
      connection_->Release();
      connection_.reset();
    }
    return {};
  }

 private:
  std::shared_ptr<Connection> connection_;
};

// Flushes what the process left loaded at the simulator, as TBS and the
// kernel's resource manager do when a process ends. Only handles the TPM
// still holds are flushed: sessions end by themselves after their command.
void FlushLeftovers(const std::shared_ptr<Connection>& connection) {
  std::vector<uint32_t> tracked = connection->Tracked();
  if (tracked.empty()) return;
  connection->AddUser();
  SimulatorTransport tpm(connection);
  std::set<uint32_t> present;
  for (uint32_t first : {TPM_HT_TRANSIENT_FIRST, TPM_HT_LOADED_SESSION_FIRST}) {
    if (auto handles = GetHandles(tpm, first, kHandleQueryCount)) present.insert(handles->begin(), handles->end());
  }
  for (uint32_t handle : tracked) {
    if (present.contains(handle)) (void)FlushContext(tpm, handle);
  }
}

class Registry {
 public:
  // Never destroyed: the exit flush may run after static destructors.
  static Registry& Get() {
    static Registry* registry = [] {
      auto* r = new Registry;
      std::atexit([] { Registry::Get().FlushAtExit(); });
      return r;
    }();
    return *registry;
  }

  std::shared_ptr<Connection> ConnectionTo(const SimulatorAddress& address) {
    std::lock_guard lock(mu_);
    std::shared_ptr<Connection>& c = connections_[{address.host, address.port}];
    if (!c) c = std::make_shared<Connection>(address, base::Format("%s:%d", address.host, address.port));
    return c;
  }

 private:
  Registry() : pid_(CurrentProcessId()) {}

  void FlushAtExit() {
    // A forked child that exits must leave its parent's objects alone.
    if (CurrentProcessId() != pid_) return;
    std::vector<std::shared_ptr<Connection>> all;
    {
      std::lock_guard lock(mu_);
      for (auto& [_, c] : connections_) all.push_back(c);
    }
    for (const auto& c : all) FlushLeftovers(c);
  }

  const uint64_t pid_;
  std::mutex mu_;
  std::map<std::pair<std::string, uint16_t>, std::shared_ptr<Connection>> connections_;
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

base::Result<std::unique_ptr<Transport>> OpenSimulatorTransport(std::string_view address) {
  SimulatorAddress parsed = TRY(ParseSimulatorAddress(address));
  std::shared_ptr<Connection> connection = Registry::Get().ConnectionTo(parsed);
  TRY(connection->Acquire());
  return std::unique_ptr<Transport>(std::make_unique<SimulatorTransport>(std::move(connection)));
}

}  // namespace tpm2::detail

#endif  // TESSEL_TEST_HOOKS
