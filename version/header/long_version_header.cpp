// Writes this build's long version text, by the version package's own rule,
// as the definition that the Windows resource scripts include. The build
// compiles it for the build machine and runs it whenever the build record
// changes, so the resource text has no rule of its own.

#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "version/version.h"

namespace {

// A resource-script string literal, in which a quote is doubled.
std::string rcString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') {
      out += "\"\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: long_version_header OUTPUT\n";
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << "// Generated at build time from the version package.\n"
      << "#define TESSEL_VERSION_LONG " << rcString(version::Long()) << "\n";
  out.close();
  return out ? 0 : 1;
}
