#include "conformance/machine.h"

namespace conformance {

base::Result<void> ForThisSystem() { return base::Error("tessel-conformance: the conformance runner is for Windows"); }

// Not reached through RunConformance, which asks ForThisSystem first.
base::Result<void> MayRun(const std::string&) { return ForThisSystem(); }

std::vector<Fact> MachineFacts() { return {{"system", "not Windows"}, StorageHierarchyFact()}; }

}  // namespace conformance
