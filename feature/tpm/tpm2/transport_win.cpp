#include "feature/tpm/tpm2/transport_win.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/encoding.h"
#include "base/format.h"
#include "base/syserror.h"
#include "base/utf16.h"
#include "base/wipe.h"
#include "feature/tpm/tpm2/transport_internal.h"

namespace tpm2::detail {

namespace {

// The names of the codes a caller is likely to meet.
const char* tbsErrorName(UINT32 code) {
  switch (code) {
    case 0x80280400: return "TPM_E_COMMAND_BLOCKED";
    case 0x80284001: return "TBS_E_INTERNAL_ERROR";
    case 0x80284002: return "TBS_E_BAD_PARAMETER";
    case 0x80284004: return "TBS_E_INVALID_CONTEXT";
    case 0x80284005: return "TBS_E_INSUFFICIENT_BUFFER";
    case 0x80284006: return "TBS_E_IOERROR";
    case 0x80284008: return "TBS_E_SERVICE_NOT_RUNNING";
    case 0x80284009: return "TBS_E_TOO_MANY_TBS_CONTEXTS";
    case kTBSErrServiceStartPending: return "TBS_E_SERVICE_START_PENDING";
    case 0x8028400E: return "TBS_E_BUFFER_TOO_LARGE";
    case kTBSErrTPMNotFound: return "TBS_E_TPM_NOT_FOUND";
    case kTBSErrServiceDisabled: return "TBS_E_SERVICE_DISABLED";
    case 0x80284012: return "TBS_E_ACCESS_DENIED";
    case kTBSErrDeactivated: return "TBS_E_DEACTIVATED";
    default: return nullptr;
  }
}

// A computer whose TPM is missing, switched off in its firmware, or whose TPM
// service is disabled has no TPM to offer.
bool meansNoTPM(UINT32 code) {
  return code == kTBSErrTPMNotFound || code == kTBSErrServiceDisabled || code == kTBSErrDeactivated;
}

// "<op>: TBS error 0x8028400F (TBS_E_TPM_NOT_FOUND)".
base::Error tbsError(std::string_view op, UINT32 code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
  std::string text = base::Format("%s: TBS error %s", op, hex);
  if (const char* name = tbsErrorName(code)) text += base::Format(" (%s)", name);
  if (meansNoTPM(code)) return base::Error(std::move(text), kErrNoDevice);
  return base::Error(std::move(text));
}

class tbsTransport final : public Transport {
 public:
  tbsTransport(const TBSAPI& api, void* context) : api_(api), context_(context) {}
  ~tbsTransport() override { (void)Close(); }

  base::Result<base::Bytes> Send(std::span<const uint8_t> command) override {
    if (context_ == nullptr) return base::Error("TBS context is closed");
    if (command.size() > kTBSResponseBufferSize) {
      return base::Errorf("TPM command of %d bytes is too large", command.size());
    }
    base::Bytes response(kTBSResponseBufferSize);
    // A failed submission may leave part of a response behind; a returned
    // response has moved out.
    base::ScopedWipe wipeResponse(response);
    UINT32 size = kTBSResponseBufferSize;
    UINT32 rc = api_.submitCommand(context_, kTBSLocalityZero, kTBSPriorityNormal, command.data(),
                                   static_cast<UINT32>(command.size()), response.data(), &size);
    if (rc != 0) return tbsError("Tbsip_Submit_Command", rc);
    if (size > kTBSResponseBufferSize) return base::Errorf("Tbsip_Submit_Command: response size %d", size);
    response.resize(size);
    return response;
  }

  base::Result<void> Close() override {
    if (context_ == nullptr) return {};
    void* context = context_;
    context_ = nullptr;
    if (UINT32 rc = api_.contextClose(context); rc != 0) return tbsError("Tbsip_Context_Close", rc);
    return {};
  }

 private:
  TBSAPI api_;
  void* context_;
};

// Until a service started on demand runs, TBS answers
// TBS_E_SERVICE_START_PENDING; the calls of one opening share the wait
// described at openTBS.
class startWait {
 public:
  explicit startWait(const TBSPause& pause) : pause_(pause) {}

  template <typename Call>
  UINT32 Answer(Call&& call) {
    using std::chrono::milliseconds;
    constexpr milliseconds kLongestPause{500}, kAllPauses{20000};
    for (;;) {
      UINT32 rc = call();
      if (rc != kTBSErrServiceStartPending || paused_ >= kAllPauses) return rc;
      milliseconds pause = std::min(next_, kAllPauses - paused_);
      pause_(pause);
      paused_ += pause;
      next_ = std::min(next_ * 2, kLongestPause);
    }
  }

 private:
  const TBSPause& pause_;
  std::chrono::milliseconds next_{50};
  std::chrono::milliseconds paused_{0};
};

template <typename Fn>
base::Result<void> find(HMODULE dll, const char* name, Fn& out) {
  FARPROC p = GetProcAddress(dll, name);
  if (p == nullptr) return base::Errorf("tbs.dll has no %s", name);
  // Through void(*)(), the one cast between function types that the
  // compiler does not question.
  out = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(p));
  return {};
}

}  // namespace

base::Result<TBSAPI> loadTBSLibrary(const wchar_t* dll) {
  // Only from the system directory: a tbs.dll beside the program or in the
  // working directory must not be picked up.
  HMODULE module = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    base::Error cause = base::Error::FromWindowsError(GetLastError());
    return base::Error::Wrap(base::Format("loading %s: %s", base::FromUTF16(dll), cause.Message()), cause,
                             kErrNoDevice);
  }
  // The library stays loaded for the life of the process.
  TBSAPI api{};
  TRY(find(module, "Tbsi_GetDeviceInfo", api.getDeviceInfo));
  TRY(find(module, "Tbsi_Context_Create", api.contextCreate));
  TRY(find(module, "Tbsip_Submit_Command", api.submitCommand));
  TRY(find(module, "Tbsip_Context_Close", api.contextClose));
  return api;
}

base::Result<TBSAPI> loadTBS() {
  static const base::Result<TBSAPI> api = loadTBSLibrary(L"tbs.dll");
  return api;
}

base::Result<std::unique_ptr<Transport>> openTBSWith(const TBSAPI& api, const TBSPause& pause) {
  startWait wait(pause);
  TBSDeviceInfo info{};
  if (UINT32 rc = wait.Answer([&] { return api.getDeviceInfo(sizeof info, &info); }); rc != 0) {
    return tbsError("Tbsi_GetDeviceInfo", rc);
  }
  if (info.tpmVersion != kTPMVersion20) {
    return base::Errorf("TPM device is not a TPM 2.0 device: its TPM version is %d", info.tpmVersion);
  }
  TBSContextParams2 params{kTBSContextVersionTwo, kTBSIncludeTPM20};
  void* context = nullptr;
  if (UINT32 rc = wait.Answer([&] { return api.contextCreate(&params, &context); }); rc != 0) {
    return tbsError("Tbsi_Context_Create", rc);
  }
  return std::unique_ptr<Transport>(std::make_unique<tbsTransport>(api, context));
}

base::Result<std::unique_ptr<Transport>> openTBS(const TBSAPI& api) {
  return openTBSWith(api, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
}

namespace {
const TBSAPI* tbsForTesting = nullptr;
}  // namespace

void SetTBSForTesting(const TBSAPI* api) { tbsForTesting = api; }

base::Result<std::unique_ptr<Transport>> openDeviceTransport() {
  if (tbsForTesting != nullptr) return openTBS(*tbsForTesting);
  return openTBS(TRY(loadTBS()));
}

}  // namespace tpm2::detail
