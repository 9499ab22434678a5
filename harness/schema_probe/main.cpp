// tessel-schema-probe: answers, line by line, how the code itself judges the
// texts whose format the schemas of docs/schemas describe by patterns, so that
// a test can hold the patterns to the code. Each input line is a kind, a
// blank and a text; each output line is the answer:
//   control-url TEXT   "1" when begin accepts TEXT as its control URL, else "0"
//   address TEXT       the printed form of the IP address TEXT, or "-"

#include <iostream>
#include <string>
#include <string_view>

#include "cmd/tessel-agent/checks.h"
#include "netip/netip.h"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::string_view l = line;
    size_t blank = l.find(' ');
    std::string_view kind = l.substr(0, blank);
    std::string_view text = blank == std::string_view::npos ? "" : l.substr(blank + 1);
    if (kind == "control-url") {
      std::cout << (agent::allowedControlURL(text) ? "1" : "0") << "\n";
    } else if (kind == "address") {
      auto addr = netip::Addr::Parse(text);
      std::cout << (addr ? addr->String() : "-") << "\n";
    } else {
      std::cerr << "unknown kind: " << kind << "\n";
      return 2;
    }
  }
  return 0;
}
