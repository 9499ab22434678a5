/*
 * Turns one command word into one result. The entry point checks the argument count, starts the
 * deadline, points the client at the engine's pipe and hands all of it to a table lookup by name.
 * The handler found there talks to the engine, and an error it gives becomes a fixed failure
 * result before it is printed.
 */
#include "cmd/tessel-agent/agent.h"

#include "cmd/tessel-agent/begin.h"
#include "cmd/tessel-agent/request.h"
#include "cmd/tessel-agent/status.h"
#include "envknob/envknob.h"
#include "util/stdio/streams.h"

namespace agent {
namespace {

// Replaces only an error, whose text is dropped. A failure result that the handler chose itself,
// such as already enrolled, passes through.
result orEngineUnavailable(base::Result<result> r) {
  return r ? std::move(*r) : failureResult(failure::kEngineUnavailable);
}

result runBegin(base::Deadline deadline, local::Client& client, const stdio::ReadFunc& input) {
  auto req = readBeginRequest(input);
  if (!req) return failureResult(failure::kInvalidRequest);
  return orEngineUnavailable(begin(deadline, client, req->DeviceName, req->ControlURL));
}

// A command that reads no input.
template <base::Result<result> (*handler)(base::Deadline, local::Client&)>
result runWithoutInput(base::Deadline deadline, local::Client& client, const stdio::ReadFunc&) {
  // The handler is a template argument, so each instance is a plain function that fits the table's
  // run pointer.
  return orEngineUnavailable(handler(deadline, client));
}

constexpr command kCommands[] = {
    {"status", "Reports the engine's connection state.", runWithoutInput<status>},
    {"begin",
     "Enrols this computer: reads a begin request on standard input, starts the engine and reports the "
     "registration that waits for approval.",
     runBegin},
    {"disconnect", "Switches the connection off and reports the connection state.", runWithoutInput<disconnect>},
    {"reconnect", "Switches the connection on and reports the connection state.", runWithoutInput<reconnect>},
};

}  // namespace

std::span<const command> commands() { return kCommands; }

result dispatch(std::string_view name, base::Deadline deadline, local::Client& client, const stdio::ReadFunc& input) {
  for (const command& c : kCommands) {
    // The match is exact: "Status" or "status " falls through to the unknown command.
    if (c.name == name) return c.run(deadline, client, input);
  }
  return failureResult(failure::kUnknownCommand);
}

int Main(int argc, char** argv) {
  envknob::RegisterCommonKnobs();
  // argc counts the program name too, so 2 means one argument.
  if (argc != 2) return emit(failureResult(failure::kExpectedCommand));

  // Started before the request is read: time spent waiting for it counts
  // against the run's limit, and a request that has not come by then is
  // given up.
  auto deadline = base::Deadline::After(kRunTimeLimit);
  local::Client client;
  client.Socket = local::kEnginePipe;
  client.UseSocketOnly = true;
  return emit(dispatch(argv[1], deadline, client,
                       [deadline](std::span<uint8_t> buf) { return stdio::ReadStdin(buf, deadline); }));
}

}  // namespace agent
