#if TESSEL_TEST_HOOKS

#include "feature/tpm/tpm2/simulator_connection_internal.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <utility>

#include "base/format.h"
#include "base/wipe.h"
#include "feature/tpm/tpm2/marshal_internal.h"
#include "feature/tpm/tpm2/tpm2.h"
#include "feature/tpm/tpm2/transport_internal.h"

namespace tpm2::detail {

namespace {

constexpr uint32_t TPM_CC_CreateLoaded = 0x00000191;

// Far above any TPM response; a larger size means the stream is out of step.
constexpr uint32_t kMaxResponseSize = 64 * 1024;

// How many handles of one kind the leftover flush asks about; a simulator
// holds far fewer.
constexpr uint32_t kHandleQueryCount = 256;

// The commands of one owner, for the flush of its leftovers.
class ownerTransport final : public Transport {
 public:
  ownerTransport(SimulatorConnection& connection, uint64_t owner) : connection_(connection), owner_(owner) {}
  base::Result<base::Bytes> Send(std::span<const uint8_t> command) override {
    return connection_.Send(owner_, command);
  }
  base::Result<void> Close() override { return {}; }

 private:
  SimulatorConnection& connection_;
  const uint64_t owner_;
};

}  // namespace

SimulatorConnection::SimulatorConnection(SimulatorAddress address)
    : address_(std::move(address)), name_(base::Format("%s:%d", address_.host, address_.port)) {}

base::Result<void> SimulatorConnection::Acquire() {
  std::lock_guard lock(mu_);
  if (!socket_) TRY(ConnectLocked());
  ++users_;
  return {};
}

void SimulatorConnection::Release() {
  std::lock_guard lock(mu_);
  if (--users_ == 0) socket_.reset();
}

base::Result<base::Bytes> SimulatorConnection::Send(uint64_t owner, std::span<const uint8_t> command) {
  std::lock_guard lock(mu_);
  // No socket here means an earlier exchange broke it, or a leftover flush
  // runs after every user left.
  if (!socket_) TRY(ConnectLocked());
  base::Result<base::Bytes> response = ExchangeLocked(command);
  if (!response) {
    socket_.reset();
    return base::Errorf("TPM simulator at %s: %w", name_, response.error());
  }
  TrackLocked(owner, command, *response);
  return response;
}

std::vector<uint32_t> SimulatorConnection::FlushLeftovers(uint64_t owner) {
  std::vector<uint32_t> tracked = TrackedBy(owner);
  std::vector<uint32_t> flushed;
  if (tracked.empty()) return flushed;
  ownerTransport tpm(*this, owner);
  std::set<uint32_t> present;
  for (uint32_t first : {TPM_HT_TRANSIENT_FIRST, TPM_HT_LOADED_SESSION_FIRST}) {
    if (auto handles = GetHandles(tpm, first, kHandleQueryCount)) present.insert(handles->begin(), handles->end());
  }
  for (uint32_t handle : tracked) {
    if (present.contains(handle) && FlushContext(tpm, handle)) flushed.push_back(handle);
  }
  std::lock_guard lock(mu_);
  std::erase_if(owners_, [&](const auto& entry) { return entry.second == owner; });
  if (users_ == 0) socket_.reset();
  return flushed;
}

std::vector<uint32_t> SimulatorConnection::TrackedBy(uint64_t owner) {
  std::lock_guard lock(mu_);
  std::vector<uint32_t> handles;
  for (const auto& [handle, by] : owners_) {
    if (by == owner) handles.push_back(handle);
  }
  return handles;
}

base::Result<void> SimulatorConnection::ConnectLocked() {
  base::Result<TCPSocket> s = TCPSocket::Connect(address_.host, address_.port);
  if (!s) return base::Errorf("connecting to the TPM simulator at %s: %w", name_, s.error());
  socket_ = std::move(*s);
  return {};
}

base::Result<base::Bytes> SimulatorConnection::ExchangeLocked(std::span<const uint8_t> command) {
  TRY(socket_->WriteAll(command));
  base::Bytes response(kHeaderSize);
  // A body cut short may hold part of an unsealed secret; a response that
  // arrives whole is moved out and wiped by its reader.
  base::ScopedWipe wipeResponse(response);
  TRY(socket_->ReadFull(response));
  uint32_t size = ReadUint32(response, 2);
  if (size < kHeaderSize || size > kMaxResponseSize) {
    return base::Errorf("response header gives a size of %d bytes", size);
  }
  response.resize(size);
  TRY(socket_->ReadFull(std::span(response).subspan(kHeaderSize)));
  return response;
}

// Every command that creates a handle returns it first in the response's
// handle area.
void SimulatorConnection::TrackLocked(uint64_t owner, std::span<const uint8_t> command,
                                      std::span<const uint8_t> response) {
  if (command.size() < kHeaderSize || response.size() < kHeaderSize) return;
  if (ReadUint32(response, 6) != TPM_RC_SUCCESS) return;
  switch (ReadUint32(command, 6)) {
    case TPM_CC_CreatePrimary:
    case TPM_CC_Load:
    case TPM_CC_StartAuthSession:
    case TPM_CC_CreateLoaded:
      if (response.size() >= kHeaderSize + 4) owners_[ReadUint32(response, kHeaderSize)] = owner;
      break;
    case TPM_CC_FlushContext:
      if (command.size() >= kHeaderSize + 4) owners_.erase(ReadUint32(command, kHeaderSize));
      break;
    default: break;
  }
}

void AppendFlushRecord(const std::string& path, std::string_view event, uint64_t process, uint64_t context,
                       std::span<const uint32_t> flushed) {
  if (flushed.empty() || path.empty()) return;
  std::string line = base::Format("%s %d %d", event, process, context);
  for (uint32_t h : flushed) line += " " + Hex32(h);
  line += "\n";
  std::ofstream out(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary | std::ios::app);
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

}  // namespace tpm2::detail

#endif  // TESSEL_TEST_HOOKS
