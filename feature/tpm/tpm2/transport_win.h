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
struct TBSDeviceInfo {
  UINT32 structVersion;
  UINT32 tpmVersion;
  UINT32 tpmInterfaceType;
  UINT32 tpmImpRevision;
};

// TBS_CONTEXT_PARAMS2.
struct TBSContextParams2 {
  UINT32 version;
  UINT32 flags;
};

inline constexpr UINT32 kTPMVersion20 = 2;          // TPM_VERSION_20
inline constexpr UINT32 kTBSContextVersionTwo = 2;  // TBS_CONTEXT_VERSION_TWO
inline constexpr UINT32 kTBSIncludeTPM20 = 4;       // TBS_CONTEXT_PARAMS2.includeTpm20
inline constexpr UINT32 kTBSLocalityZero = 0;       // TBS_COMMAND_LOCALITY_ZERO
inline constexpr UINT32 kTBSPriorityNormal = 200;   // TBS_COMMAND_PRIORITY_NORMAL
inline constexpr UINT32 kTBSResponseBufferSize = 4096;
inline constexpr UINT32 kTBSErrServiceStartPending = 0x8028400B;  // TBS_E_SERVICE_START_PENDING
inline constexpr UINT32 kTBSErrTPMNotFound = 0x8028400F;          // TBS_E_TPM_NOT_FOUND
inline constexpr UINT32 kTBSErrServiceDisabled = 0x80284010;      // TBS_E_SERVICE_DISABLED
inline constexpr UINT32 kTBSErrDeactivated = 0x80284016;          // TBS_E_DEACTIVATED

// The four TBS entry points this package calls.
struct TBSAPI {
  UINT32(WINAPI* getDeviceInfo)(UINT32 size, void* info);                          // Tbsi_GetDeviceInfo
  UINT32(WINAPI* contextCreate)(const TBSContextParams2* params, void** context);  // Tbsi_Context_Create
  UINT32(WINAPI* submitCommand)
  (void* context, UINT32 locality, UINT32 priority, const BYTE* command, UINT32 commandSize, BYTE* response,
   UINT32* responseSize);                       // Tbsip_Submit_Command
  UINT32(WINAPI* contextClose)(void* context);  // Tbsip_Context_Close
};

// Loads `dll` from the system directory and finds the entry points. A DLL
// that cannot be loaded gives an error carrying kErrNoDevice.
base::Result<TBSAPI> loadTBSLibrary(const wchar_t* dll);

// loadTBSLibrary(L"tbs.dll"), once per process.
base::Result<TBSAPI> loadTBS();

// Tests only: while `api` is set, the device transport opens TBS through it
// instead of tbs.dll; nullptr goes back to tbs.dll.
void SetTBSForTesting(const TBSAPI* api);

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
base::Result<std::unique_ptr<Transport>> openTBS(const TBSAPI& api);

// Waits before a TBS call is tried again.
using TBSPause = std::function<void(std::chrono::milliseconds)>;

// openTBS with its waits going through `pause`, for tests that do not sleep.
base::Result<std::unique_ptr<Transport>> openTBSWith(const TBSAPI& api, const TBSPause& pause);

}  // namespace tpm2::detail
