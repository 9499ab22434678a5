#pragma once

// The commands of tessel-conformance-probe. Each file of the probe registers
// its own with a static Registration; main looks them up by name.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace conformance::probe {

struct Command {
  std::string usage;  // the arguments, for the usage line
  // Prints one JSON line; the exit status: 0 when what it printed is no error.
  std::function<int(const std::vector<std::string>& args)> run;
};

// Every registered command by name.
std::map<std::string, Command, std::less<>>& Commands();

struct Registration {
  Registration(std::string name, Command command) { Commands().emplace(std::move(name), std::move(command)); }
};

// Writes `json` and a line end to standard output, flushed.
void PrintLine(const std::string& json);

}  // namespace conformance::probe
