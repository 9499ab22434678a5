// Runs sealed-store operations one at a time as bench/tpm asks for them, so
// that the TPM commands each one sends can be told apart. Reads one command per
// line on standard input and answers one line per command:
//   open PATH   opens an existing sealed state file        -> "done"
//   write       writes a new value through the open store   -> "done"
//   seal N      seals a fresh 32-byte key N times           -> "done <ns> <ns> ..."
//   quit
// Anything that fails answers "error <message>" and ends the program.
#include <time.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "base/encoding.h"
#include "base/log.h"
#include "crypto/random.h"
#include "feature/tpm/store.h"
#include "feature/tpm/tpm.h"

namespace {

int64_t nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

[[noreturn]] void fail(const base::Error& err) {
  std::printf("error %s\n", err.Message().c_str());
  std::fflush(stdout);
  std::exit(1);
}

}  // namespace

int main() {
  std::unique_ptr<store::StateStore> opened;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::string reply = "done";
    if (line.rfind("open ", 0) == 0) {
      auto s = tpm::newStore(base::DiscardLog(), line.substr(5));
      if (!s) fail(s.error());
      opened = std::move(*s);
    } else if (line == "write") {
      if (!opened) fail(base::Error("write before open"));
      base::Bytes value(16);
      crypto::RandomBytes(value);
      if (auto w = opened->WriteState("bench-entry", value); !w) fail(w.error());
    } else if (line.rfind("seal ", 0) == 0) {
      int n = std::stoi(line.substr(5));
      for (int i = 0; i < n; ++i) {
        std::array<uint8_t, 32> dataKey{};
        crypto::RandomBytes(dataKey);
        int64_t start = nowNs();
        auto sealed = tpm::tpmSeal(base::DiscardLog(), dataKey);
        int64_t elapsed = nowNs() - start;
        if (!sealed) fail(sealed.error());
        reply += " " + std::to_string(elapsed);
      }
    } else if (line == "quit") {
      return 0;
    } else {
      fail(base::Errorf("unknown command %q", line));
    }
    std::printf("%s\n", reply.c_str());
    std::fflush(stdout);
  }
  return 0;
}
