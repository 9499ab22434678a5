#include "cmd/tessel-migrate/migrate.h"

#include <vector>

#include "base/deadline.h"
#include "client/local/local.h"
#include "cmd/tessel-agent/console.h"
#include "cmd/tessel-migrate/inspect.h"
#include "envknob/envknob.h"
#include "feature/tpm/tpm.h"
#include "ipn/store/mem/mem.h"
#include "ipn/store/store.h"

namespace migrate {
namespace {

using Action = base::Result<output> (*)(const agent::ReadFunc& input);

base::Result<migration::Snapshot> readSnapshot(const agent::ReadFunc& input, bool reject_unknown_keys) {
  auto doc = agent::readFirstValue(input, kSnapshotInputLimit);
  if (!doc) return base::Error("invalid migration snapshot");
  auto snapshot = migration::DecodeSnapshot(*doc, reject_unknown_keys);
  if (!snapshot) return base::Error("invalid migration snapshot");
  return snapshot;
}

// Builds the result in place: g++ 12 warns, wrongly, that a moved variant of
// records may be uninitialised.
base::Result<output> snapshotResult(migration::Snapshot snapshot) {
  base::Result<output> r = output(restoredResult{});
  r->emplace<migration::Snapshot>(std::move(snapshot));
  return r;
}

base::Result<output> inspectService(std::string_view selector) { return snapshotResult(TRY(inspect(selector))); }

base::Result<output> verify(std::string_view selector, const agent::ReadFunc& input) {
  migration::Snapshot expected = TRY(readSnapshot(input, false));
  migration::Snapshot observed = TRY(inspect(selector));
  TRY(migration::Compare(std::move(expected), observed));
  return snapshotResult(std::move(observed));
}

base::Result<output> prepareStateFile(std::string (*stateFile)(), bool writing, const agent::ReadFunc& input) {
  migration::Snapshot snapshot = TRY(readSnapshot(input, true));
  migration::PrepareOutcome outcome = migration::prepare(stateFile(), writing, snapshot);
  if (outcome.error) return *outcome.error;
  return outcome.prepared;
}

base::Result<output> restoreSourceMode(const agent::ReadFunc& input) {
  migration::Snapshot snapshot = TRY(readSnapshot(input, false));
  auto deadline = base::Deadline::After(kServiceTimeLimit);
  local::Client client;
  client.Socket = local::kTailscalePipe;
  client.UseSocketOnly = true;
  ipn::MaskedPrefs edit;
  edit.Prefs.ForceDaemon = snapshot.Unattended;
  edit.ForceDaemonSet = true;
  if (!client.EditPrefs(deadline, edit)) return base::Error("cannot restore the original unattended preference");
  return restoredResult{};
}

struct command {
  std::string_view name;
  Action action;
};

constexpr command kCommands[] = {
    {"inspect-tailscale", [](const agent::ReadFunc&) { return inspectService("tailscale"); }},
    {"inspect-lumenfield", [](const agent::ReadFunc&) { return inspectService("lumenfield"); }},
    {"verify", [](const agent::ReadFunc& in) { return verify("lumenfield", in); }},
    {"verify-tailscale", [](const agent::ReadFunc& in) { return verify("tailscale", in); }},
    {"validate-source-state",
     [](const agent::ReadFunc& in) { return prepareStateFile(migration::TailscaleStateFile, false, in); }},
    {"prepare-state",
     [](const agent::ReadFunc& in) { return prepareStateFile(migration::ProductStateFile, true, in); }},
    {"prepare-rollback-state",
     [](const agent::ReadFunc& in) { return prepareStateFile(migration::TailscaleStateFile, true, in); }},
    {"restore-source-mode", restoreSourceMode},
};

}  // namespace

base::Result<output> run(std::span<const std::string_view> args, const agent::ReadFunc& input) {
  if (args.size() != 1) return base::Error("expected an installer command");
  for (const command& c : kCommands) {
    if (c.name == args[0]) return c.action(input);
  }
  return base::Error("unknown installer command");
}

int Main(int argc, char** argv) {
  envknob::RegisterCommonKnobs();
  tpm::RegisterFeature();
  store::Register("mem:", mem::New);
  std::vector<std::string_view> args(argv + 1, argv + argc);
  // An installer that keeps standard input open without finishing the
  // snapshot is not waited for beyond the bound.
  auto input_deadline = base::Deadline::After(kSnapshotReadLimit);
  return emit(run(args, [input_deadline](std::span<uint8_t> buf) { return agent::readStdin(buf, input_deadline); }));
}

}  // namespace migrate
