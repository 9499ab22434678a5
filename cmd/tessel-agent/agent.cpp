#include "cmd/tessel-agent/agent.h"

#include "cmd/tessel-agent/begin.h"
#include "cmd/tessel-agent/console.h"
#include "cmd/tessel-agent/request.h"
#include "cmd/tessel-agent/status.h"
#include "envknob/envknob.h"

namespace agent {
namespace {

result orEngineUnavailable(base::Result<result> r) {
  return r ? std::move(*r) : engineUnavailableResult();
}

}  // namespace

result dispatch(std::string_view command, base::Deadline deadline, local::Client& client, const ReadFunc& input) {
  if (command == "begin") {
    auto req = readBeginRequest(input);
    if (!req) return invalidRequestResult();
    return orEngineUnavailable(begin(deadline, client, req->DeviceName, req->ControlURL));
  }
  if (command == "status") return orEngineUnavailable(status(deadline, client));
  if (command == "reconnect") return orEngineUnavailable(reconnect(deadline, client));
  if (command == "disconnect") return orEngineUnavailable(disconnect(deadline, client));
  return unknownCommandResult();
}

int Main(int argc, char** argv) {
  envknob::RegisterCommonKnobs();
  if (argc != 2) return emit(expectedCommandResult());

  // Started before the request is read: time spent waiting for it counts
  // against the run's limit, and a request that has not come by then is
  // given up.
  auto deadline = base::Deadline::After(kRunTimeLimit);
  local::Client client;
  client.Socket = local::kEnginePipe;
  client.UseSocketOnly = true;
  return emit(dispatch(argv[1], deadline, client,
                       [deadline](std::span<uint8_t> buf) { return readStdin(buf, deadline); }));
}

}  // namespace agent
