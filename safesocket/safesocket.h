#pragma once

// Connecting to a local service's pipe, with the retries that cover a service
// that is still starting.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/deadline.h"
#include "base/result.h"
#include "safesocket/conn.h"

namespace safesocket {

using Clock = base::Deadline::Clock;

// When this program started: taken once, by a static initialiser of this
// library, before main runs.
Clock::time_point ProcessStartTime();

// Opens a connection to the pipe `pipe_path` (located with PlatformPath).
//
// Each attempt has 20 seconds (or less, if `deadline` comes first); while all
// pipe instances are busy it tries again every 10 ms. Any other failure ends
// the attempt with "open <path>: <system message>". While the service may
// still be starting (see tailscaledStillStarting), a failed attempt is
// followed by a 250 ms pause and another attempt. Fails with the deadline's
// error once `deadline` passes.
base::Result<std::unique_ptr<Conn>> ConnectContext(base::Deadline deadline, std::string_view pipe_path);

// The error of an open try that found every pipe instance busy.
extern const base::ErrorIdentity kPipeBusy;

// What the connector needs from the world, replaceable for tests.
struct ConnectEnv {
  std::function<Clock::time_point()> now;
  // Returns at `when` (at once if that has passed).
  std::function<void(Clock::time_point when)> sleep_until;
  // One try to open the platform path; an error with kPipeBusy when busy. The
  // deadline bounds the try itself.
  std::function<base::Result<std::unique_ptr<Conn>>(std::string_view path, base::Deadline deadline)> open;
  // Executable file names of the running processes.
  std::function<base::Result<std::vector<std::string>>()> process_names;
  Clock::time_point process_start;
};

// The real clock, pipes and process list, and ProcessStartTime().
ConnectEnv SystemConnectEnv();

// ConnectContext on `env`, with `path` already a platform path. Deadlines are
// read against env.now.
base::Result<std::unique_ptr<Conn>> ConnectContextWith(const ConnectEnv& env, base::Deadline deadline,
                                                       std::string_view path);

// Whether the service may still be starting: under 2 s since the program
// started, yes; over 5 s, no; in between, yes while a process runs whose
// executable file name begins with "tailscaled" in any letter case.
bool tailscaledStillStarting(const ConnectEnv& env);

// The platform's single open try, as ConnectEnv::open.
base::Result<std::unique_ptr<Conn>> OpenPipe(std::string_view path, base::Deadline deadline);

}  // namespace safesocket
