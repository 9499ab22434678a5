#include "cmd/tessel-migrate/output.h"

#include "json/json.h"
#include "util/stdio/streams.h"

namespace migrate {
const json::FieldTable<errorResult>& errorResult::JSONFields() {
  static const json::FieldTable<errorResult> table("migrate.errorResult", {json::Field<&errorResult::Error>("error")});
  return table;
}

const json::FieldTable<restoredResult>& restoredResult::JSONFields() {
  static const json::FieldTable<restoredResult> table("migrate.restoredResult",
                                                      {json::Field<&restoredResult::Restored>("restored")});
  return table;
}

std::string encodeOutput(const base::Result<output>& outcome) {
  // Texts, numbers, booleans and lists of texts only: writing cannot fail.
  std::string doc = outcome ? std::visit([](const auto& v) { return json::Marshal(v).value(); }, *outcome)
                            : json::Marshal(errorResult{outcome.error().Message()}).value();
  doc += '\n';
  return doc;
}

int emit(const base::Result<output>& outcome) {
  stdio::WriteStdout(encodeOutput(outcome));
  return outcome ? 0 : 1;
}

}  // namespace migrate
