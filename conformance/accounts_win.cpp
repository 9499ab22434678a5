#include "conformance/accounts.h"

#include "conformance/names.h"

namespace conformance {

// Replaced by the real accounts and services.

struct StandardUser::State {};

StandardUser::StandardUser(std::unique_ptr<State> s) : s_(std::move(s)) {}
StandardUser::~StandardUser() = default;

base::Result<std::unique_ptr<StandardUser>> StandardUser::Create() { return NotShown("accounts are not built yet"); }

const std::string& StandardUser::Name() const {
  static const std::string none;
  return none;
}
const std::string& StandardUser::SID() const { return Name(); }

base::Result<void> StandardUser::Impersonate(const std::function<base::Result<void>()>&) const {
  return NotShown("accounts are not built yet");
}

base::Result<harness::RunResult> StandardUser::Run(const harness::ProcessOptions&, base::Deadline) const {
  return NotShown("accounts are not built yet");
}

base::Result<harness::RunResult> RunAsLocalSystem(const harness::ProcessOptions&, base::Deadline) {
  return NotShown("services are not built yet");
}

base::Result<std::vector<std::string>> SweepLeftovers() { return std::vector<std::string>{}; }

}  // namespace conformance
