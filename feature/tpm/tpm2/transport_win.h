#pragma once

// Internal to the tpm2 package, Windows only: the TPM Base Services. Their
// entry points are looked up in tbs.dll at run time, so that the program
// starts on systems without it. The types mirror TBS's own.

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>

#include "base/result.h"
#include "feature/tpm/tpm2/transport.h"

namespace tpm2::detail {

// TPM_DEVICE_INFO.
struct TbsDeviceInfo {
  UINT32 structVersion;
  UINT32 tpmVersion;
  UINT32 tpmInterfaceType;
  UINT32 tpmImpRevision;
};

// TBS_CONTEXT_PARAMS2.
struct TbsContextParams2 {
  UINT32 version;
  UINT32 flags;
};

inline constexpr UINT32 kTpmVersion20 = 2;          // TPM_VERSION_20
inline constexpr UINT32 kTbsContextVersionTwo = 2;  // TBS_CONTEXT_VERSION_TWO
inline constexpr UINT32 kTbsIncludeTpm20 = 4;       // TBS_CONTEXT_PARAMS2.includeTpm20
inline constexpr UINT32 kTbsLocalityZero = 0;       // TBS_COMMAND_LOCALITY_ZERO
inline constexpr UINT32 kTbsPriorityNormal = 200;   // TBS_COMMAND_PRIORITY_NORMAL
inline constexpr UINT32 kTbsResponseBufferSize = 4096;
inline constexpr UINT32 kTbsErrServiceStartPending = 0x8028400B;  // TBS_E_SERVICE_START_PENDING
inline constexpr UINT32 kTbsErrTpmNotFound = 0x8028400F;          // TBS_E_TPM_NOT_FOUND
inline constexpr UINT32 kTbsErrServiceDisabled = 0x80284010;      // TBS_E_SERVICE_DISABLED
inline constexpr UINT32 kTbsErrDeactivated = 0x80284016;          // TBS_E_DEACTIVATED

// The four TBS entry points this package calls.
struct TbsApi {
  UINT32(WINAPI* getDeviceInfo)(UINT32 size, void* info);                          // Tbsi_GetDeviceInfo
  UINT32(WINAPI* contextCreate)(const TbsContextParams2* params, void** context);  // Tbsi_Context_Create
  UINT32(WINAPI* submitCommand)
  (void* context, UINT32 locality, UINT32 priority, const BYTE* command, UINT32 commandSize, BYTE* response,
   UINT32* responseSize);                       // Tbsip_Submit_Command
  UINT32(WINAPI* contextClose)(void* context);  // Tbsip_Context_Close
};

// Loads `dll` from the system directory and finds the entry points. A DLL
// that cannot be loaded gives an error carrying kErrNoDevice.
base::Result<TbsApi> loadTbsLibrary(const wchar_t* dll);

// loadTbsLibrary(L"tbs.dll"), once per process.
base::Result<TbsApi> loadTbs();

// Tests only: while `api` is set, the device transport opens TBS through it
// instead of tbs.dll; nullptr goes back to tbs.dll.
void SetTbsForTesting(const TbsApi* api);

// Opens a TBS context through `api`: the device must be a TPM 2.0, and the
// context is of version 2 with TPM 2.0 included. TBS_E_TPM_NOT_FOUND,
// TBS_E_SERVICE_DISABLED and TBS_E_DEACTIVATED give an error carrying
// kErrNoDevice, at once.
//
// Right after boot the TBS service, started on demand, may not run yet:
// a call answered TBS_E_SERVICE_START_PENDING is tried again after pauses
// that double from 50 ms up to 500 ms, 20 s in all for the opening. The
// service normally runs within a few seconds; the state-file commands that
// open the TPM have no run deadline of their own, so this bound alone keeps a
// service that never gets going from holding them. Past it the error is
// that pending answer.
base::Result<std::unique_ptr<Transport>> openTbs(const TbsApi& api);

// Waits before a TBS call is tried again.
using TbsPause = std::function<void(std::chrono::milliseconds)>;

// openTbs with its waits going through `pause`, for tests that do not sleep.
base::Result<std::unique_ptr<Transport>> openTbsWith(const TbsApi& api, const TbsPause& pause);

}  // namespace tpm2::detail
