#include "conformance/plan.h"

#include <algorithm>
#include <regex>
#include <set>

#include "base/format.h"
#include "conformance/gtest.h"
#include "json/json.h"

namespace conformance {

const json::FieldTable<PlannedProgram>& PlannedProgram::JSONFields() {
  static const json::FieldTable<PlannedProgram> table(
      "conformance.PlannedProgram",
      {json::Field<&PlannedProgram::path>("path"), json::Field<&PlannedProgram::labels>("labels"),
       json::Field<&PlannedProgram::tpm_tests>("tpm_tests"), json::Field<&PlannedProgram::slow_tests>("slow_tests"),
       json::Field<&PlannedProgram::tbs_tests>("tbs_tests"), json::Field<&PlannedProgram::tbs_only>("tbs_only")});
  return table;
}

const json::FieldTable<Plan>& Plan::JSONFields() {
  static const json::FieldTable<Plan> table("conformance.Plan", {json::Field<&Plan::programs>("programs")});
  return table;
}

namespace {

base::Result<void> CheckPath(const std::string& path) {
  bool absolute = path.starts_with('/') || (path.size() > 1 && path[1] == ':');
  bool up = false;
  for (size_t from = 0; from <= path.size();) {
    size_t to = std::min(path.find('/', from), path.size());
    if (path.substr(from, to - from) == "..") up = true;
    from = to + 1;
  }
  if (path.empty() || absolute || up || path.find('\\') != std::string::npos) {
    return base::Errorf("tests.json: program path \"%s\" is not a path inside the package", path);
  }
  return {};
}

// CMake's MATCHES finds the expression anywhere in the name, as a search does.
base::Result<std::regex> Expression(const PlannedProgram& p) {
  try {
    return std::regex(p.tpm_tests, std::regex::ECMAScript);
  } catch (const std::regex_error& e) {
    return base::Errorf("tests.json: %s: tpm_tests \"%s\" is no regular expression", p.path, p.tpm_tests);
  }
}

bool InSmokeSet(const std::string& name) {
  std::string_view suite = std::string_view(name).substr(0, name.find('.'));
  return std::ranges::find(kSmokeSuites, suite) != std::end(kSmokeSuites) ||
         std::ranges::find(kSmokeTests, name) != std::end(kSmokeTests);
}

}  // namespace

base::Result<Plan> ReadPlan(std::string_view document) {
  Plan plan;
  if (auto r = json::Unmarshal(document, plan); !r) return base::Error::Wrap("tests.json", r.error());
  std::set<std::string> seen;
  for (const PlannedProgram& p : plan.programs) {
    TRY(CheckPath(p.path));
    if (!seen.insert(p.path).second) return base::Errorf("tests.json: program %s is listed twice", p.path);
    TRY(Expression(p));
  }
  return plan;
}

base::Result<Selection> Select(const PlannedProgram& program, const std::vector<std::string>& listed, bool smoke) {
  Selection s;
  std::regex tpm = TRY(Expression(program));
  bool whole = !smoke || program.path == kChecksProgram;
  bool first_taken = false;
  for (const std::string& name : listed) {
    bool tbs_only = !program.tbs_only.empty() && MatchesFilter(program.tbs_only, name);
    if (!tbs_only && !program.tpm_tests.empty() && std::regex_search(name, tpm)) {
      s.not_run.emplace_back(name, std::string(kNeedsSimulator));
    } else if (!tbs_only && (whole || !first_taken || InSmokeSet(name))) {
      s.run.push_back(name);
      first_taken = true;
    } else if (!tbs_only) {
      s.not_run.emplace_back(name, std::string(kLeftOutBySmoke));
    }
    if (tbs_only || (!program.tbs_tests.empty() && MatchesFilter(program.tbs_tests, name))) {
      s.not_run.emplace_back("tbs:" + name, std::string(kNeedsSimulator));
    }
  }
  if (s.run.empty()) return s;
  std::vector<std::string> patterns;
  if (whole) {
    // All but the left-out ones, as the ctest runs of the build have it.
    for (const auto& [name, reason] : s.not_run) {
      if (!name.starts_with("tbs:")) patterns.push_back(name);
    }
    if (!program.tbs_only.empty()) patterns.push_back(program.tbs_only);
  } else {
    patterns = s.run;
  }
  for (const std::string& p : patterns) {
    if (!s.filter.empty()) s.filter += ':';
    s.filter += p;
  }
  if (whole) s.filter = patterns.empty() ? "*" : "-" + s.filter;
  return s;
}

}  // namespace conformance
