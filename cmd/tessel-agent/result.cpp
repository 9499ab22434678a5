#include "cmd/tessel-agent/result.h"

#include "json/json.h"
#include "util/stdio/streams.h"

namespace agent {

using json::Field;
using json::Omit;

const json::FieldTable<result>& result::JSONFields() {
  static const json::FieldTable<result> table("agent.result",
                                              {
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

result failureResult(failure f) {
  const failureText& text = textOf(f);
  result r;
  r.Error = text.error;
  r.Message = text.message;
  return r;
}

std::string encodeResult(const result& r) {
  // Only texts, lists of texts and booleans: writing cannot fail.
  std::string out = json::Marshal(r).value();
  out += '\n';
  return out;
}

int emit(const result& r) {
  stdio::WriteStdout(encodeResult(r));
  return r.OK ? 0 : 1;
}

}  // namespace agent
