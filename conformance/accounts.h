#pragma once

// The other identities a conformance check acts as: a temporary local
// standard account, and LocalSystem through a temporary service. Both are
// named with kNamePrefix and removed when their object goes, also when a
// check fails; a run that was killed leaves them to SweepLeftovers.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/deadline.h"
#include "base/result.h"
#include "harness/process.h"

namespace conformance {

// A local account in the Users group only, with a random password that is
// never stored or printed, logged on once. On a system that cannot give a
// distinct standard user (not Windows; Wine, which keeps accounts inside the
// creating process; a domain controller) Create fails with kNotShown.
class StandardUser {
 public:
  static base::Result<std::unique_ptr<StandardUser>> Create();
  ~StandardUser();  // logs off, deletes the account and any profile it got
  StandardUser(const StandardUser&) = delete;
  StandardUser& operator=(const StandardUser&) = delete;

  const std::string& Name() const;
  const std::string& SID() const;
  // How the account was logged on: "interactive", or "network" where policy
  // denies Users the interactive logon.
  const std::string& Logon() const;

  // Runs `fn` on a thread of this process that impersonates the user, and
  // gives back its result; the calling thread keeps its own token.
  base::Result<void> Impersonate(const std::function<base::Result<void>()>& fn) const;

  // Runs a program as the user (a primary token from the logon, started
  // with CreateProcessWithTokenW) and collects what it printed; a program
  // still running at the deadline is killed.
  base::Result<harness::RunResult> Run(const harness::ProcessOptions& options, base::Deadline deadline) const;

  struct State;

 private:
  explicit StandardUser(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// Runs a program once as LocalSystem: a temporary own-process service whose
// host (tessel-conformance-service) starts the program with `options`'
// arguments and environment, and stores its output and exit status where
// this process reads them. The service is deleted before this returns.
// kNotShown where services cannot be made (not Windows; Wine).
base::Result<harness::RunResult> RunAsLocalSystem(const harness::ProcessOptions& options, base::Deadline deadline);

// Removes every account and service whose name begins with kNamePrefix:
// what an interrupted run left. The names of what it removed.
base::Result<std::vector<std::string>> SweepLeftovers();

}  // namespace conformance
