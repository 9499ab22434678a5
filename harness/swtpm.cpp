#include "harness/swtpm.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "base/format.h"
#include "feature/tpm/tpm2/tpm2.h"
#include "feature/tpm/tpm2/transport.h"
#include "feature/tpm/tpm2/transport_internal.h"
#include "harness/program_path.h"

#if TESSEL_TEST_HOOKS
#include "feature/tpm/tpm2/simulator_transport_internal.h"
#include "feature/tpm/tpm2/tcp_socket.h"
#endif

namespace harness {

namespace {

// More than a simulator ever holds of one kind.
constexpr uint32_t kHandleQueryCount = 256;

// swtpm's control channel: CMD_INIT with PTM_INIT_FLAG_DELETE_VOLATILE.
constexpr uint32_t kCmdInit = 0x00000002;
constexpr uint32_t kInitDeleteVolatile = 0x00000001;

constexpr uint8_t kStartupClear[] = {0x80, 0x01, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x01, 0x44, 0x00, 0x00};
constexpr uint32_t TPM_RC_INITIALIZE = 0x100;

std::string Hex32(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(v));
  return buf;
}

void PutUint32(base::Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

base::Result<void> SendControlInit(const Simulator& sim) {
#if TESSEL_TEST_HOOKS
  tpm2::detail::SimulatorAddress addr = TRY(tpm2::detail::ParseSimulatorAddress(sim.control_address));
  tpm2::detail::TCPSocket control = TRY(tpm2::detail::TCPSocket::Connect(addr.host, addr.port));
  base::Bytes command;
  PutUint32(command, kCmdInit);
  PutUint32(command, kInitDeleteVolatile);
  TRY(control.WriteAll(command));
  uint8_t result[4];
  TRY(control.ReadFull(result));
  if (uint32_t rc = tpm2::detail::ReadUint32(result, 0); rc != 0) {
    return base::Errorf("swtpm %s: CMD_INIT failed with %s", sim.name, Hex32(rc));
  }
  return {};
#else
  (void)sim;
  return base::Error("restarting a TPM simulator needs a test build (TESSEL_TEST_HOOKS)");
#endif
}

base::Result<std::unique_ptr<tpm2::Transport>> OpenSimulator(const Simulator& sim) {
  ScopedTPM scoped(sim);
  return tpm2::OpenTransport();
}

}  // namespace

bool TPMViaTBS() { return GetEnv("TESSEL_TEST_TPM_VIA") == "tbs"; }

ScopedTPM::ScopedTPM(const Simulator& sim)
    : direct_("TESSEL_TEST_TPM", TPMViaTBS() ? std::nullopt : std::optional<std::string_view>(sim.address)),
      tbs_("TESSEL_TEST_TBS_TPM", sim.address),
      device_("TESSEL_TEST_TBS_DEVICE", std::nullopt) {}

ScopedNoTPM::ScopedNoTPM() : direct_("TESSEL_TEST_TPM", std::nullopt), device_("TESSEL_TEST_TBS_DEVICE", "none") {}

FlushRecord::FlushRecord(const std::string& dir) : path_(dir + "/flush-record.txt") {
  env_.emplace(TPMViaTBS() ? "TESSEL_TEST_TBS_RECORD" : "TESSEL_TEST_TPM_RECORD", path_);
}

std::vector<std::string> FlushRecord::Lines(std::string_view event) const {
  std::vector<std::string> lines;
  std::ifstream in(path_);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(std::string(event) + " ")) lines.push_back(line);
  }
  return lines;
}

base::Result<Simulators> FixtureSimulators() {
  std::string path = HostPath(std::string(TESSEL_SWTPM_DIR) + "/addresses");
  std::ifstream in(path);
  if (!in) {
    return base::Errorf(
        "no TPM simulators: %s is missing (run the test through ctest, whose fixture swtpm starts them)", path);
  }
  Simulators sims;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Simulator sim;
    if (!(fields >> sim.name >> sim.address >> sim.control_address)) {
      return base::Errorf("%s: malformed line %q", path, line);
    }
    if (sim.name == "main") {
      sims.main = sim;
    } else if (sim.name == "other") {
      sims.other = sim;
    }
  }
  if (sims.main.address.empty() || sims.other.address.empty()) {
    return base::Errorf("%s names no main and other simulator", path);
  }
  return sims;
}

base::Result<void> RestartSimulator(const Simulator& sim) {
  TRY(SendControlInit(sim));
  std::unique_ptr<tpm2::Transport> tpm = TRY(OpenSimulator(sim));
  base::Bytes response = TRY(tpm->Send(kStartupClear));
  TRY(tpm->Close());
  uint32_t rc = response.size() >= tpm2::detail::kHeaderSize ? tpm2::detail::ReadUint32(response, 6) : 0xFFFFFFFF;
  // TPM_RC_INITIALIZE: the simulator started itself up already.
  if (rc != 0 && rc != TPM_RC_INITIALIZE)
    return base::Errorf("swtpm %s: TPM2_Startup failed with %s", sim.name, Hex32(rc));
  return {};
}

std::string LoadedHandles::ToString() const {
  auto list = [](const std::vector<uint32_t>& handles) {
    std::string s = "[";
    for (size_t i = 0; i < handles.size(); ++i) s += (i == 0 ? "" : " ") + Hex32(handles[i]);
    return s + "]";
  };
  return "transient " + list(transient) + " sessions " + list(sessions);
}

base::Result<LoadedHandles> ListLoaded(const Simulator& sim) {
  std::unique_ptr<tpm2::Transport> tpm = TRY(OpenSimulator(sim));
  LoadedHandles loaded;
  loaded.transient = TRY(tpm2::GetHandles(*tpm, tpm2::TPM_HT_TRANSIENT_FIRST, kHandleQueryCount));
  loaded.sessions = TRY(tpm2::GetHandles(*tpm, tpm2::TPM_HT_LOADED_SESSION_FIRST, kHandleQueryCount));
  TRY(tpm->Close());
  return loaded;
}

base::Result<void> FlushLoaded(const Simulator& sim) {
  LoadedHandles loaded = TRY(ListLoaded(sim));
  std::unique_ptr<tpm2::Transport> tpm = TRY(OpenSimulator(sim));
  for (const auto* handles : {&loaded.transient, &loaded.sessions}) {
    for (uint32_t h : *handles) {
      if (auto flushed = tpm2::FlushContext(*tpm, h); !flushed) {
        return base::Errorf("flushing %s in swtpm %s: %w", Hex32(h), sim.name, flushed.error());
      }
    }
  }
  return tpm->Close();
}

base::Result<std::string> FlushLeftovers(const Simulators& sims) {
  std::string found;
  for (const Simulator* sim : {&sims.main, &sims.other}) {
    LoadedHandles loaded = TRY(ListLoaded(*sim));
    if (loaded.empty()) continue;
    if (!found.empty()) found += "; ";
    found += sim->name + ": " + loaded.ToString();
    TRY(FlushLoaded(*sim));
  }
  return found;
}

}  // namespace harness
