#pragma once

// What the integration reference must say, taken from the programs' own
// tables: the generated blocks, the commands that need a section, and the
// members of every record the programs print or read.

#include <map>
#include <string>
#include <vector>

namespace reference {

struct Reference {
  // Block name ("tessel-agent errors") to the Markdown between its markers.
  std::map<std::string, std::string> blocks;
  // "<program> <command>", one per command of either program.
  std::vector<std::string> commands;
  // Record name ("tessel-migrate snapshot") to its JSON member names in order.
  std::map<std::string, std::vector<std::string>> records;
};

// The reference as the code of both programs stands now.
Reference FromCode();

// `text` as one Markdown table cell: "|" escaped, line breaks made blanks.
std::string Cell(std::string_view text);

}  // namespace reference
