#include "conformance/gtest.h"

#include "base/format.h"
#include "conformance/xml.h"

namespace conformance {

std::vector<std::string> ParseTestList(std::string_view listing) {
  std::vector<std::string> names;
  std::string suite;
  while (!listing.empty()) {
    size_t end = listing.find('\n');
    std::string_view line = listing.substr(0, end);
    listing = end == std::string_view::npos ? std::string_view() : listing.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (size_t note = line.find("  #"); note != std::string_view::npos) line = line.substr(0, note);
    if (line.empty()) continue;
    if (line.starts_with("  ")) {
      if (!suite.empty()) names.push_back(suite + std::string(line.substr(2)));
    } else if (line.ends_with('.')) {
      suite = std::string(line);
    } else {
      // A line of the program's own before the listing.
      suite.clear();
    }
  }
  return names;
}

namespace {

// GoogleTest's own pattern rule: '*' any run of characters, '?' one.
bool MatchesPattern(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool MatchesAny(std::string_view patterns, std::string_view name) {
  for (;;) {
    size_t colon = patterns.find(':');
    if (MatchesPattern(patterns.substr(0, colon), name)) return true;
    if (colon == std::string_view::npos) return false;
    patterns.remove_prefix(colon + 1);
  }
}

// What GoogleTest reports after the "file:line" line of a failure or skip.
std::string WithoutLocation(std::string_view message) {
  size_t end = message.find('\n');
  return end == std::string_view::npos ? std::string(message) : std::string(message.substr(end + 1));
}

}  // namespace

bool MatchesFilter(std::string_view filter, std::string_view name) {
  size_t dash = filter.find('-');
  std::string_view positive = filter.substr(0, dash);
  if (!positive.empty() && !MatchesAny(positive, name)) return false;
  return dash == std::string_view::npos || !MatchesAny(filter.substr(dash + 1), name);
}

base::Result<std::vector<GTestResult>> ReadGTestXML(std::string_view document) {
  XMLElement root = TRY(ParseXML(document));
  if (root.name != "testsuites") return base::Errorf("a GoogleTest result file has <testsuites>, not <%s>", root.name);
  std::vector<GTestResult> results;
  for (const XMLElement* suite : root.Children("testsuite")) {
    for (const XMLElement* test : suite->Children("testcase")) {
      GTestResult r;
      r.name = base::Format("%s.%s", test->Attribute("classname"), test->Attribute("name"));
      auto failures = test->Children("failure");
      auto skips = test->Children("skipped");
      if (!failures.empty()) {
        r.status = GTestResult::Status::kFailed;
        for (const XMLElement* f : failures) {
          if (!r.message.empty()) r.message += '\n';
          r.message += WithoutLocation(f->Attribute("message"));
        }
      } else if (test->Attribute("status") == "notrun") {
        r.status = GTestResult::Status::kNotRun;
      } else if (!skips.empty() || test->Attribute("result") == "skipped") {
        r.status = GTestResult::Status::kSkipped;
        if (!skips.empty()) r.message = WithoutLocation(skips.front()->Attribute("message"));
      }
      results.push_back(std::move(r));
    }
  }
  return results;
}

}  // namespace conformance
