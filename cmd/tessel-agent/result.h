#pragma once

// The agent's only output: one result record per run, printed as one compact
// JSON document.

#include <cstdio>
#include <string>
#include <vector>

#include "cmd/tessel-agent/texts.h"
#include "json/codec.h"

namespace agent {

struct result {
  bool OK = false;
  std::string State;
  std::string Error;
  std::string Message;
  std::string Challenge;
  std::string NodeKey;
  std::string MachineKey;
  std::string NetworkID;
  std::string NetworkName;
  std::vector<std::string> Addresses;
  bool Online = false;
  std::vector<std::string> Health;
  std::string Version;

  friend bool operator==(const result&, const result&) = default;
  static const json::FieldTable<result>& JSONFields();
};

// The fixed failure result `f`: OK and Online false, only Error and Message
// set, from the agent's table of texts.
result failureResult(failure f);

// The compact JSON of `r` (keys in field order, empty texts and lists left
// out, "ok" and "online" always written, HTML-safe escapes) and one "\n".
std::string encodeResult(const result& r);

// Writes `r` to standard output, ignoring a write failure, and returns the
// run's exit status: 0 when OK, else 1.
int emit(const result& r);

}  // namespace agent
