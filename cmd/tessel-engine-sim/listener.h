#pragma once

// The server side of the local pipe: a named pipe on Windows, a Unix socket
// elsewhere.

#include <memory>
#include <string>

#include "base/result.h"
#include "safesocket/conn.h"

namespace enginesim {

// An accepted connection whose blocked reads and writes another thread can
// cut short.
class ServerConn : public safesocket::Conn {
 public:
  // Makes the pending and every later Read and Write fail at once. May be
  // called from any thread, also after Close.
  virtual void Interrupt() = 0;
};

// Accepts clients on one pipe. One thread calls Accept; SetBusy and Close
// may come from others.
class Listener {
 public:
  // Listens at `path` (a pipe name on Windows; a socket path elsewhere, whose
  // directory is created when missing and whose stale socket file is
  // replaced). Windows refuses a pipe name that another process serves.
  static base::Result<std::unique_ptr<Listener>> Listen(const std::string& path);

  virtual ~Listener() = default;

  // The next client; null once Close was called.
  virtual base::Result<std::unique_ptr<ServerConn>> Accept() = 0;

  // While busy, every attempt to connect gets the platform's "all instances
  // busy" answer (ERROR_PIPE_BUSY on Windows, EAGAIN from a non-blocking
  // connect elsewhere); connections already accepted go on. Returns once
  // the new state holds, which takes a thread waiting in Accept.
  virtual base::Result<void> SetBusy(bool busy) = 0;

  // Ends Accept for good.
  virtual void Close() = 0;
};

}  // namespace enginesim
