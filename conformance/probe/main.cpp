// tessel-conformance-probe: what a check needs to learn as another identity
// (a standard user, LocalSystem), one command per run, one JSON line out.
//   tessel-conformance-probe COMMAND [ARG...]

#include <cstdio>
#include <iostream>

#include "conformance/probe/command.h"

namespace conformance::probe {

std::map<std::string, Command, std::less<>>& Commands() {
  static std::map<std::string, Command, std::less<>> commands;
  return commands;
}

void PrintLine(const std::string& json) {
  std::fwrite(json.data(), 1, json.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace conformance::probe

int main(int argc, char** argv) {
  auto& commands = conformance::probe::Commands();
  auto it = argc >= 2 ? commands.find(std::string_view(argv[1])) : commands.end();
  if (it == commands.end()) {
    std::fprintf(stderr, "usage:\n");
    for (const auto& [name, command] : commands) {
      std::fprintf(stderr, "  tessel-conformance-probe %s %s\n", name.c_str(), command.usage.c_str());
    }
    return 2;
  }
  return it->second.run(std::vector<std::string>(argv + 2, argv + argc));
}
