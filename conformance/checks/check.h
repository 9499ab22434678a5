#pragma once

// What every conformance check shares: a step the system cannot show ends the
// check as skipped with "not shown here: <reason>", which the runner reports
// as such, never as passed.

#include <gtest/gtest.h>

#include "conformance/names.h"

// Evaluates `expr` (a base::Result<T>); on kNotShown the check is skipped
// with its reason, on any other failure it fails; else `lhs` gets the value.
#define CONFORMANCE_ASSIGN_OR_NOT_SHOWN(lhs, expr)                                      \
  auto CONFORMANCE_RESULT_##lhs = (expr);                                               \
  if (!CONFORMANCE_RESULT_##lhs.has_value()) {                                          \
    if (CONFORMANCE_RESULT_##lhs.error().Is(::conformance::kNotShown)) {                \
      GTEST_SKIP() << "not shown here: " << CONFORMANCE_RESULT_##lhs.error().Message(); \
    }                                                                                   \
    FAIL() << CONFORMANCE_RESULT_##lhs.error().Message();                               \
  }                                                                                     \
  auto lhs = std::move(CONFORMANCE_RESULT_##lhs).value()

// Skips the check with "not shown here: <reason>" when `condition` holds.
#define CONFORMANCE_NOT_SHOWN_IF(condition, reason) \
  if (condition) GTEST_SKIP() << "not shown here: " << (reason)
