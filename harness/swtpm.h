#pragma once

// The TPM simulators of the ctest fixture "swtpm" (harness/swtpm_fixture.sh),
// for the tests of packages declared with tessel_package(... TPM): the fixture
// starts two swtpm instances with fresh state before those tests and stops
// them after. Tests reach a simulator through TESSEL_TEST_TPM, which
// ScopedTPM sets; the TPM transport of a test build then talks to it. The
// Windows tests named "tbs:..." reach it through the test TPM Base Services
// library instead (harness/tbs_dll), as a release build does.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "harness/env.h"

namespace harness {

// One simulator: "127.0.0.1:PORT" of its TPM and of its control channel.
struct Simulator {
  std::string name;  // "main" or "other"
  std::string address;
  std::string control_address;
};

// "main" plays this computer's TPM, "other" another computer's: its seeds,
// and so its storage root key, differ.
struct Simulators {
  Simulator main;
  Simulator other;
};

// The fixture's simulators, from the address file it writes. Fails when the
// fixture is not running (a test program started outside ctest).
base::Result<Simulators> FixtureSimulators();

// Whether this test reaches the simulators through the test TPM Base
// Services library: ctest sets TESSEL_TEST_TPM_VIA=tbs for the tests named
// "tbs:...", together with the Wine DLL override that loads the library.
bool TPMViaTBS();

// Points this process and the children it starts at `sim` until the end of
// the scope, then puts back what was there: TESSEL_TEST_TPM, or with
// TPMViaTBS the library's TESSEL_TEST_TBS_TPM (TESSEL_TEST_TPM unset, so a
// test build goes through TBS too).
class ScopedTPM {
 public:
  explicit ScopedTPM(const Simulator& sim);

 private:
  ScopedEnv direct_;
  ScopedEnv tbs_;
  ScopedEnv device_;
};

// A computer without a TPM until the end of the scope, either way.
class ScopedNoTPM {
 public:
  ScopedNoTPM();

 private:
  ScopedEnv direct_;
  ScopedEnv device_;
};

// What the TPM simulator's owners had to flush for this process and the
// children it starts while the record exists, one line per owner that left
// something loaded:
//   close <process id> <context> <handle>...   when a context closed
//   exit <process id> <context> <handle>...    when its process ended
// With TPMViaTBS the owners are the contexts of the test TPM Base Services
// library (TESSEL_TEST_TBS_RECORD); without it, the process's one connection
// to the simulator (TESSEL_TEST_TPM_RECORD, context 0, exit lines only). The
// record is a file in `dir`.
class FlushRecord {
 public:
  explicit FlushRecord(const std::string& dir);

  // The lines of one kind, "close" or "exit".
  std::vector<std::string> Lines(std::string_view event) const;

 private:
  std::string path_;
  std::optional<ScopedEnv> env_;
};

// Restarts the simulator keeping its persistent state, as a reboot does:
// transient objects and sessions are gone, the seeds stay, so the storage
// root key comes out the same. Done through the control channel (CMD_INIT),
// followed by TPM2_Startup(CLEAR) through our own transport; works under Wine
// too. TESSEL_TEST_TPM is left as it was.
base::Result<void> RestartSimulator(const Simulator& sim);

// What a simulator holds loaded.
struct LoadedHandles {
  std::vector<uint32_t> transient;
  std::vector<uint32_t> sessions;

  bool empty() const { return transient.empty() && sessions.empty(); }
  // "transient [0x80000000] sessions []", for test messages.
  std::string ToString() const;
};

// Lists the transient objects and loaded sessions of `sim` through our own
// transport. When this process has no Transport to `sim` open, the listing
// opens a connection of its own and closes it again, so nothing this process
// left loaded is flushed by it. TESSEL_TEST_TPM is left as it was.
base::Result<LoadedHandles> ListLoaded(const Simulator& sim);

// Flushes everything ListLoaded finds: the cleanup of a test that leaves
// objects behind on purpose.
base::Result<void> FlushLoaded(const Simulator& sim);

// Flushes what either simulator holds when a test begins. It was left by an
// earlier test process that ended, or still hangs, without its own cleanup:
// that test's failure, which must not fail every test after it as well (the
// tests check at their end that they left nothing). What was found, for the
// test's output ("main: transient [...] sessions []"); "" when nothing.
base::Result<std::string> FlushLeftovers(const Simulators& sims);

}  // namespace harness
