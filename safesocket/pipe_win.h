#pragma once

// Internal to safesocket, Windows only: the named-pipe connection, with the two
// calls that end an overlapped operation replaceable, so that tests can give it
// outcomes a real pipe hardly ever shows (a failed wait, a write of no bytes).

#include <windows.h>

#include <functional>
#include <memory>
#include <string_view>

#include "base/deadline.h"
#include "base/result.h"
#include "safesocket/conn.h"

namespace safesocket::detail {

struct pipeWaits {
  // As WaitForSingleObject, on the event of the pending operation.
  std::function<DWORD(HANDLE event, DWORD millis)> wait;
  // As GetOverlappedResult.
  std::function<BOOL(HANDLE pipe, OVERLAPPED* ov, DWORD* transferred, BOOL wait)> result;
};

// WaitForSingleObject and GetOverlappedResult themselves.
pipeWaits systemPipeWaits();

// OpenPipe, with the connection's operations ended through `waits`.
base::Result<std::unique_ptr<Conn>> openPipeWith(pipeWaits waits, std::string_view path);

}  // namespace safesocket::detail
