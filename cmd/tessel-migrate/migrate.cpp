#include "cmd/tessel-migrate/migrate.h"

#include <vector>

#include "base/deadline.h"
#include "client/local/local.h"
#include "cmd/tessel-migrate/inspect.h"
#include "envknob/envknob.h"
#include "feature/tpm/tpm.h"
#include "internal/migration/messages.h"
#include "ipn/store/mem/mem.h"
#include "ipn/store/store.h"
#include "util/stdio/streams.h"

namespace migrate {
namespace {

base::Result<migration::Snapshot> readSnapshot(const stdio::ReadFunc& input, bool reject_unknown_keys) {
  auto doc = stdio::ReadFirstValue(input, kSnapshotInputLimit);
  if (!doc) return migration::Failure(migration::Message::kInvalidSnapshot);
  auto snapshot = migration::DecodeSnapshot(*doc, reject_unknown_keys);
  if (!snapshot) return migration::Failure(migration::Message::kInvalidSnapshot);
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

base::Result<output> verify(std::string_view selector, const stdio::ReadFunc& input) {
  migration::Snapshot expected = TRY(readSnapshot(input, false));
  migration::Snapshot observed = TRY(inspect(selector));
  TRY(migration::Compare(std::move(expected), observed));
  return snapshotResult(std::move(observed));
}

base::Result<output> prepareStateFile(std::string (*stateFile)(), bool writing, const stdio::ReadFunc& input) {
  migration::Snapshot snapshot = TRY(readSnapshot(input, true));
  migration::PrepareOutcome outcome = migration::Prepare(stateFile(), writing, snapshot);
  if (outcome.error) return *outcome.error;
  return outcome.prepared;
}

base::Result<output> restoreSourceMode(const stdio::ReadFunc& input) {
  migration::Snapshot snapshot = TRY(readSnapshot(input, false));
  auto deadline = base::Deadline::After(kServiceTimeLimit);
  local::Client client;
  client.Socket = local::kTailscalePipe;
  client.UseSocketOnly = true;
  ipn::MaskedPrefs edit;
  edit.Prefs.ForceDaemon = snapshot.Unattended;
  edit.ForceDaemonSet = true;
  if (!client.EditPrefs(deadline, edit)) return migration::Failure(migration::Message::kCannotRestoreUnattended);
  return restoredResult{};
}

constexpr command kCommands[] = {
    {"inspect-tailscale", "Prints the snapshot of the running Tailscale service.",
     [](const stdio::ReadFunc&) { return inspectService("tailscale"); }},
    {"inspect-lumenfield", "Prints the snapshot of the running Lumenfield Tessel engine.",
     [](const stdio::ReadFunc&) { return inspectService("lumenfield"); }},
    {"verify",
     "Reads a snapshot; accepts the engine as the same device with the same addresses and settings; prints the "
     "engine's snapshot.",
     [](const stdio::ReadFunc& in) { return verify("lumenfield", in); }},
    {"verify-tailscale",
     "Reads a snapshot; accepts the Tailscale service as the same device with the same addresses and settings "
     "(after a roll-back); prints its snapshot.",
     [](const stdio::ReadFunc& in) { return verify("tailscale", in); }},
    {"validate-source-state",
     "Reads a snapshot; checks the Tailscale service's state file against it without changing the file; prints "
     "the prepared record.",
     [](const stdio::ReadFunc& in) { return prepareStateFile(migration::TailscaleStateFile, false, in); }},
    {"prepare-state",
     "Reads a snapshot; checks the state file copied into the product's state directory and sets it to start "
     "unattended; prints the prepared record.",
     [](const stdio::ReadFunc& in) { return prepareStateFile(migration::ProductStateFile, true, in); }},
    {"prepare-rollback-state",
     "Reads a snapshot; checks the Tailscale service's state file and sets it to start unattended; prints the "
     "prepared record.",
     [](const stdio::ReadFunc& in) { return prepareStateFile(migration::TailscaleStateFile, true, in); }},
    {"restore-source-mode",
     "Reads a snapshot; sets the Tailscale service's unattended mode back to the snapshot's value; prints the "
     "restored record.",
     restoreSourceMode},
};

}  // namespace

std::span<const command> commands() { return kCommands; }

base::Result<output> run(std::span<const std::string_view> args, const stdio::ReadFunc& input) {
  if (args.size() != 1) return migration::Failure(migration::Message::kExpectedCommand);
  for (const command& c : kCommands) {
    if (c.name == args[0]) return c.action(input);
  }
  return migration::Failure(migration::Message::kUnknownCommand);
}

int Main(int argc, char** argv) {
  envknob::RegisterCommonKnobs();
  tpm::RegisterFeature();
  store::Register("mem:", mem::New);
  std::vector<std::string_view> args(argv + 1, argv + argc);
  // An installer that keeps standard input open without finishing the
  // snapshot is not waited for beyond the bound.
  auto input_deadline = base::Deadline::After(kSnapshotReadLimit);
  return emit(run(args, [input_deadline](std::span<uint8_t> buf) { return stdio::ReadStdin(buf, input_deadline); }));
}

}  // namespace migrate
