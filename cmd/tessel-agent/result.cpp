#include "cmd/tessel-agent/result.h"

#include "cmd/tessel-agent/console.h"
#include "json/json.h"

namespace agent {

using json::Field;
using json::Omit;

const json::FieldTable<result>& result::JsonFields() {
  static const json::FieldTable<result> table(
      "main.result", {
                         Field<&result::OK>("ok"),
                         Field<&result::State>("state", Omit::kEmpty),
                         Field<&result::Error>("error", Omit::kEmpty),
                         Field<&result::Message>("message", Omit::kEmpty),
                         Field<&result::Challenge>("challenge", Omit::kEmpty),
                         Field<&result::NodeKey>("node_key", Omit::kEmpty),
                         Field<&result::MachineKey>("machine_key", Omit::kEmpty),
                         Field<&result::NetworkID>("network_id", Omit::kEmpty),
                         Field<&result::NetworkName>("network_name", Omit::kEmpty),
                         Field<&result::Addresses>("addresses", Omit::kEmpty),
                         Field<&result::Online>("online"),
                         Field<&result::Health>("health", Omit::kEmpty),
                         Field<&result::Version>("engine_version", Omit::kEmpty),
                     });
  return table;
}

result failureResult(std::string_view error, std::string_view message) {
  result r;
  r.Error = error;
  r.Message = message;
  return r;
}

result expectedCommandResult() {
  return failureResult("invalid_command", "Expected status, begin, disconnect or reconnect.");
}

result unknownCommandResult() { return failureResult("invalid_command", "Unknown command."); }

result invalidRequestResult() {
  return failureResult("invalid_request", "The computer name or control server is invalid.");
}

result engineUnavailableResult() {
  return failureResult("engine_unavailable",
                       "The Lumenfield Tessel service could not complete this action. Check that it is "
                       "installed and that you have administrator access.");
}

std::string encodeResult(const result& r) {
  // Only texts, lists of texts and booleans: writing cannot fail.
  std::string out = json::Marshal(r).value();
  out += '\n';
  return out;
}

int emit(const result& r) {
  writeStdout(encodeResult(r));
  return r.OK ? 0 : 1;
}

}  // namespace agent
