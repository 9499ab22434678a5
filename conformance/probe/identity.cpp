// The probe's commands about who runs and what they make.

#include <cstdio>

#include "base/file.h"
#include "conformance/probe/command.h"
#include "conformance/security.h"
#include "json/json.h"
#include "paths/paths.h"

namespace conformance::probe {

namespace {

template <typename Facts>
int Print(const Facts& facts) {
  auto line = json::Marshal(facts);
  if (!line) {
    std::fprintf(stderr, "%s\n", line.error().Message().c_str());
    return 1;
  }
  PrintLine(*line);
  return facts.Error.empty() ? 0 : 1;
}

int Token(const std::vector<std::string>& args) {
  if (!args.empty()) return Print(TokenFacts{.Error = "token takes no arguments"});
  auto facts = CurrentTokenFacts();
  return Print(facts ? *facts : TokenFacts{.Error = facts.error().Message()});
}

// The levels missing before, top first, are the ones MkStateDir makes.
int MkStateDir(const std::vector<std::string>& args) {
  MkStateDirFacts facts;
  if (args.size() != 1) {
    facts.Error = "mkstatedir takes one directory";
    return Print(facts);
  }
  std::vector<std::string> missing;
  auto absent = [](const std::string& p) {
    auto info = base::Stat(p);
    return !info && info.error().Is(base::kErrNotExist);
  };
  for (std::string p = args[0]; absent(p);) {
    missing.insert(missing.begin(), p);
    std::string parent = paths::DirOf(p);
    if (parent == p) break;
    p = parent;
  }
  if (auto made = paths::MkStateDir(args[0]); !made) {
    facts.Error = made.error().Message();
    return Print(facts);
  }
  for (const std::string& level : missing) {
    auto security = ReadSecurity(level);
    if (!security) {
      facts.Error = security.error().Message();
      break;
    }
    facts.Made.push_back(*security);
  }
  return Print(facts);
}

const Registration kToken("token", {"", Token});
const Registration kMkStateDir("mkstatedir", {"DIR", MkStateDir});

}  // namespace

}  // namespace conformance::probe
