// tbs.dll for the Windows tests under Wine, whose own TPM Base Services find
// no TPM. It serves the four entry points the programs call and forwards
// their commands to the TPM simulator named by TESSEL_TEST_TBS_TPM
// ("host:port"). Never shipped: see CMakeLists.txt.
//
// Like the real service's resource manager, it flushes what a context leaves
// loaded when the context closes, and what open contexts hold when the
// process ends. Each such flush is appended to the file TESSEL_TEST_TBS_RECORD
// names, one line per context that had something left:
//   close <process id> <context> <handle>...   at Tbsip_Context_Close
//   exit <process id> <context> <handle>...    when the process ends
//
// TESSEL_TEST_TBS_DEVICE tells it what computer to play:
//   tpm2 (or unset)   a TPM 2.0: the simulator
//   none, disabled    no TPM (TBS_E_TPM_NOT_FOUND), or the TPM service disabled
//                     (TBS_E_SERVICE_DISABLED), from Tbsi_GetDeviceInfo on;
//                     with "@create" (none@create, disabled@create) the device
//                     information still says TPM 2.0 and Tbsi_Context_Create fails
//   tpm1.2            a TPM 1.2, which no TPM 2.0 context reaches
// Without TESSEL_TEST_TBS_TPM it plays a computer without a TPM.
// Any of these may end in a service that is still starting, as right after
// boot, for a time in milliseconds counted from the first TBS call of the
// process that saw the setting (another setting starts the count again):
//   <device>@pending=<ms>       Tbsi_Context_Create answers
//                               TBS_E_SERVICE_START_PENDING meanwhile
//   <device>@pending-all=<ms>   Tbsi_GetDeviceInfo does too
// for example "tpm2@pending=1000" or "none@create@pending-all=500". A time
// that is not a number makes both of those fail with TBS_E_INTERNAL_ERROR.

#if !TESSEL_TEST_HOOKS
#error "the test TPM Base Services library exists in test builds only"
#endif

#include <windows.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/wipe.h"
#include "feature/tpm/tpm2/simulator_connection_internal.h"
#include "feature/tpm/tpm2/transport_internal.h"
#include "feature/tpm/tpm2/transport_win.h"
#include "harness/env.h"

namespace {

using tpm2::detail::SimulatorConnection;

// winerror.h has the other TBS_ codes.
constexpr UINT32 kTBSErrInvalidContext = 0x80284004;  // TBS_E_INVALID_CONTEXT
constexpr UINT32 TPM_VERSION_12 = 1;
constexpr UINT32 TBS_CONTEXT_VERSION_ONE = 1;
constexpr UINT32 kMaxCommandSize = 4096;

enum class Device { kTPM20, kTPM12, kNotFound, kDisabled };

struct Machine {
  Device device = Device::kTPM20;
  bool failsAtCreate = false;  // the device information still says TPM 2.0
  bool malformed = false;      // a pending time that is not a number
  // The service is still starting at this call: Tbsi_Context_Create, and
  // with pendingInfo Tbsi_GetDeviceInfo, answer that.
  bool starting = false;
  bool pendingInfo = false;

  UINT32 Failure() const {
    return device == Device::kDisabled ? tpm2::detail::kTBSErrServiceDisabled : tpm2::detail::kTBSErrTPMNotFound;
  }
};

// Whether a service that starts for `duration` after the first call that saw
// `setting` is still starting.
bool StillStarting(const std::string& setting, std::chrono::milliseconds duration) {
  static std::mutex mu;
  static std::string seen;
  static std::chrono::steady_clock::time_point since;
  std::lock_guard lock(mu);
  auto now = std::chrono::steady_clock::now();
  if (setting != seen) {
    seen = setting;
    since = now;
  }
  return now - since < duration;
}

// Read at every call, so that a test can play several computers in turn.
Machine CurrentMachine() {
  Machine m;
  const std::string setting = harness::GetEnv("TESSEL_TEST_TBS_DEVICE").value_or("tpm2");
  std::string device = setting;
  for (std::string_view suffix : {std::string_view("@pending="), std::string_view("@pending-all=")}) {
    size_t at = device.rfind(suffix);
    if (at == std::string::npos) continue;
    std::string_view time = std::string_view(device).substr(at + suffix.size());
    unsigned ms = 0;
    auto [end, ec] = std::from_chars(time.data(), time.data() + time.size(), ms);
    if (ec != std::errc() || end != time.data() + time.size() || time.empty()) m.malformed = true;
    m.pendingInfo = suffix == "@pending-all=";
    m.starting = !m.malformed && StillStarting(setting, std::chrono::milliseconds(ms));
    device.resize(at);
    break;
  }
  if (device.ends_with("@create")) {
    m.failsAtCreate = true;
    device.resize(device.size() - std::string_view("@create").size());
  }
  if (!harness::GetEnv("TESSEL_TEST_TBS_TPM").has_value() || device == "none") {
    m.device = Device::kNotFound;
  } else if (device == "disabled") {
    m.device = Device::kDisabled;
  } else if (device == "tpm1.2") {
    m.device = Device::kTPM12;
  }
  return m;
}

struct Context {
  uint64_t id;
  std::shared_ptr<SimulatorConnection> connection;
};

// The library's state. Never destroyed: the process-end flush runs while the
// library is being unloaded.
class Service {
 public:
  static Service& Get() {
    static Service* service = new Service;
    return *service;
  }

  UINT32 CreateContext(void** out) {
    Machine machine = CurrentMachine();
    if (machine.device != Device::kTPM20) return machine.Failure();
    auto address = tpm2::detail::ParseSimulatorAddress(harness::GetEnv("TESSEL_TEST_TBS_TPM").value_or(""));
    if (!address) return TBS_E_INTERNAL_ERROR;
    std::shared_ptr<SimulatorConnection> connection = ConnectionTo(*address);
    if (!connection->Acquire()) return TBS_E_IOERROR;
    std::lock_guard lock(mu_);
    auto context = std::make_shared<Context>(Context{++lastID_, std::move(connection)});
    *out = context.get();
    contexts_[context.get()] = std::move(context);
    return TBS_SUCCESS;
  }

  // The context behind `handle`, or nullptr when it is none of ours.
  std::shared_ptr<Context> Find(void* handle) {
    std::lock_guard lock(mu_);
    auto it = contexts_.find(handle);
    return it == contexts_.end() ? nullptr : it->second;
  }

  UINT32 CloseContext(void* handle) {
    std::shared_ptr<Context> context;
    {
      std::lock_guard lock(mu_);
      auto it = contexts_.find(handle);
      if (it == contexts_.end()) return kTBSErrInvalidContext;
      context = std::move(it->second);
      contexts_.erase(it);
    }
    Record("close", *context, context->connection->FlushLeftovers(context->id));
    context->connection->Release();
    return TBS_SUCCESS;
  }

  void EndProcess() {
    std::map<void*, std::shared_ptr<Context>> open;
    {
      std::lock_guard lock(mu_);
      open.swap(contexts_);
    }
    for (auto& [_, context] : open) Record("exit", *context, context->connection->FlushLeftovers(context->id));
  }

 private:
  std::shared_ptr<SimulatorConnection> ConnectionTo(const tpm2::detail::SimulatorAddress& address) {
    std::lock_guard lock(mu_);
    std::shared_ptr<SimulatorConnection>& c = connections_[{address.host, address.port}];
    if (!c) c = std::make_shared<SimulatorConnection>(address);
    return c;
  }

  static void Record(const char* event, const Context& context, const std::vector<uint32_t>& flushed) {
    std::optional<std::string> path = harness::GetEnv("TESSEL_TEST_TBS_RECORD");
    if (path) tpm2::detail::AppendFlushRecord(*path, event, GetCurrentProcessId(), context.id, flushed);
  }

  std::mutex mu_;
  uint64_t lastID_ = 0;
  std::map<void*, std::shared_ptr<Context>> contexts_;
  std::map<std::pair<std::string, uint16_t>, std::shared_ptr<SimulatorConnection>> connections_;
};

bool KnownPriority(UINT32 priority) {
  return priority == 100 || priority == 200 || priority == 300 || priority == 400 || priority == 0x80000000;
}

}  // namespace

extern "C" {

__declspec(dllexport) UINT32 WINAPI Tbsi_GetDeviceInfo(UINT32 size, void* info) {
  if (info == nullptr) return TBS_E_INVALID_OUTPUT_POINTER;
  if (size < sizeof(tpm2::detail::TBSDeviceInfo)) return TBS_E_BAD_PARAMETER;
  Machine machine = CurrentMachine();
  if (machine.malformed) return TBS_E_INTERNAL_ERROR;
  if (machine.starting && machine.pendingInfo) return tpm2::detail::kTBSErrServiceStartPending;
  if ((machine.device == Device::kNotFound || machine.device == Device::kDisabled) && !machine.failsAtCreate) {
    return machine.Failure();
  }
  tpm2::detail::TBSDeviceInfo out{};
  out.structVersion = 1;
  out.tpmVersion = machine.device == Device::kTPM12 ? TPM_VERSION_12 : tpm2::detail::kTPMVersion20;
  std::memcpy(info, &out, sizeof out);
  return TBS_SUCCESS;
}

__declspec(dllexport) UINT32 WINAPI Tbsi_Context_Create(const tpm2::detail::TBSContextParams2* params, void** context) {
  if (params == nullptr) return TBS_E_BAD_PARAMETER;
  if (context == nullptr) return TBS_E_INVALID_OUTPUT_POINTER;
  if (params->version != TBS_CONTEXT_VERSION_ONE && params->version != tpm2::detail::kTBSContextVersionTwo) {
    return TBS_E_INVALID_CONTEXT_PARAM;
  }
  Machine machine = CurrentMachine();
  if (machine.malformed) return TBS_E_INTERNAL_ERROR;
  if (machine.starting) return tpm2::detail::kTBSErrServiceStartPending;
  // A version-one context reaches a TPM 1.2 only; this library has none.
  if (params->version == TBS_CONTEXT_VERSION_ONE || (params->flags & tpm2::detail::kTBSIncludeTPM20) == 0) {
    return machine.device == Device::kDisabled ? machine.Failure() : tpm2::detail::kTBSErrTPMNotFound;
  }
  return Service::Get().CreateContext(context);
}

__declspec(dllexport) UINT32 WINAPI
    Tbsip_Submit_Command(void* handle, UINT32 locality, UINT32 priority, const BYTE* command, UINT32 commandSize,
                         BYTE* response, UINT32* responseSize) {
  std::shared_ptr<Context> context = Service::Get().Find(handle);
  if (context == nullptr) return kTBSErrInvalidContext;
  if (command == nullptr) return TBS_E_BAD_PARAMETER;
  if (response == nullptr || responseSize == nullptr) return TBS_E_INVALID_OUTPUT_POINTER;
  if (locality != tpm2::detail::kTBSLocalityZero || !KnownPriority(priority)) return TBS_E_BAD_PARAMETER;
  if (commandSize > kMaxCommandSize) return TBS_E_BUFFER_TOO_LARGE;
  if (commandSize < tpm2::detail::kHeaderSize) return TBS_E_BAD_PARAMETER;
  auto answer = context->connection->Send(context->id, std::span<const uint8_t>(command, commandSize));
  if (!answer) return TBS_E_IOERROR;
  UINT32 result = TBS_SUCCESS;
  if (answer->size() > *responseSize) {
    result = TBS_E_INSUFFICIENT_BUFFER;
  } else {
    std::copy(answer->begin(), answer->end(), response);
    *responseSize = static_cast<UINT32>(answer->size());
  }
  // An unseal answer carries a secret; this copy is done with.
  base::Wipe(*answer);
  return result;
}

__declspec(dllexport) UINT32 WINAPI Tbsip_Context_Close(void* handle) { return Service::Get().CloseContext(handle); }

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) Service::Get().EndProcess();
  return TRUE;
}

}  // extern "C"
