#pragma once

// What a run prints: one compact JSON document and a newline on standard
// output, and the exit status that goes with it.

#include <string>
#include <variant>

#include "base/result.h"
#include "internal/migration/migration.h"
#include "json/codec.h"

namespace migrate {

// The result of restore-source-mode: {"restored":true}.
struct restoredResult {
  bool Restored = true;

  static const json::FieldTable<restoredResult>& JSONFields();
};

// The document of a failed command: {"error": message}.
struct errorResult {
  std::string Error;

  static const json::FieldTable<errorResult>& JSONFields();
};

// The result value of a successful command.
using output = std::variant<restoredResult, migration::Prepared, migration::Snapshot>;

// The document for `outcome` with its "\n": the result value, or an object
// whose only member "error" holds the failure message.
std::string encodeOutput(const base::Result<output>& outcome);

// Writes the document for `outcome` to standard output, ignoring a write
// failure, and returns the exit status: 0 after a success, else 1.
int emit(const base::Result<output>& outcome);

}  // namespace migrate
