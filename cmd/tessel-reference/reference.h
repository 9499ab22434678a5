#pragma once

// What the integration reference must say, taken from the programs' own
// tables: the generated blocks, the commands that need a section, and the
// members of every record the programs print or read. One block, README.md's
// package list, comes from the package folders' CMakeLists.txt files.

#include <map>
#include <span>
#include <string>
#include <string_view>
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

struct Package {
  std::string_view folder;   // "ipn/store"
  std::string_view summary;  // the first line of its CMakeLists.txt, without "# "
};

// The package folders in name order, as CMake found them when it configured
// this build.
std::span<const Package> Packages();

// `text` as one Markdown table cell: "|" escaped, line breaks made blanks.
std::string Cell(std::string_view text);

}  // namespace reference
