#pragma once

// What the runner reads from a GoogleTest program: its list of tests, its
// filters, and its XML result file (GoogleTest 1.12's form).

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace conformance {

// The "Suite.Test" names of a --gtest_list_tests listing, in its order;
// the "# GetParam() = ..." and "# TypeParam = ..." notes are dropped.
std::vector<std::string> ParseTestList(std::string_view listing);

// Whether `name` passes the GoogleTest filter `filter`: ':'-separated
// patterns with '*' and '?', then optionally '-' and the patterns it must not
// match. An empty positive part matches everything.
bool MatchesFilter(std::string_view filter, std::string_view name);

struct GTestResult {
  enum class Status { kPassed, kFailed, kSkipped, kNotRun };
  std::string name;  // "Suite.Test"
  Status status = Status::kPassed;
  // Failed: each failure's message, one after another; skipped: the skip's
  // message. Without the source location GoogleTest puts first.
  std::string message;
};

// The tests of a result file, in its order.
base::Result<std::vector<GTestResult>> ReadGTestXML(std::string_view document);

}  // namespace conformance
