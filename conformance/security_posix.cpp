#include "conformance/names.h"
#include "conformance/security.h"

namespace conformance {

base::Result<ObjectSecurity> ReadSecurity(const std::string&) { return NotShown("this system has no access lists"); }

base::Result<TokenFacts> CurrentTokenFacts() { return NotShown("this system has no Windows tokens"); }

}  // namespace conformance
