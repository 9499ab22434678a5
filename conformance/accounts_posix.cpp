#include "conformance/accounts.h"

#include "conformance/accounts_internal.h"
#include "conformance/names.h"

namespace conformance {

// Accounts and services of these checks are Windows' own.

struct StandardUser::State {};

StandardUser::StandardUser(std::unique_ptr<State> s) : s_(std::move(s)) {}
StandardUser::~StandardUser() = default;

base::Result<std::unique_ptr<StandardUser>> StandardUser::Create() {
  return NotShown("this system has no Windows accounts");
}

const std::string& StandardUser::Name() const {
  static const std::string none;
  return none;
}
const std::string& StandardUser::SID() const { return Name(); }
const std::string& StandardUser::Logon() const { return Name(); }

base::Result<void> StandardUser::Impersonate(const std::function<base::Result<void>()>&) const {
  return NotShown("this system has no Windows accounts");
}

base::Result<harness::RunResult> StandardUser::Run(const harness::ProcessOptions&, base::Deadline) const {
  return NotShown("this system has no Windows accounts");
}

base::Result<harness::RunResult> RunAsLocalSystem(const harness::ProcessOptions&, base::Deadline) {
  return NotShown("this system has no Windows services");
}

base::Result<harness::RunResult> detail::RunAsService(const harness::ProcessOptions&, base::Deadline) {
  return NotShown("this system has no Windows services");
}

base::Result<harness::RunResult> detail::RunWithOwnToken(const harness::ProcessOptions&, base::Deadline) {
  return NotShown("this system has no Windows accounts");
}

base::Result<std::vector<std::string>> detail::ServiceNames() { return std::vector<std::string>{}; }

base::Result<std::vector<std::string>> SweepLeftovers() { return std::vector<std::string>{}; }

}  // namespace conformance
