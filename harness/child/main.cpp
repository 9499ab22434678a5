// tessel-test-child: a program for the tests of harness::Process. It carries
// out its arguments in order:
//   --out TEXT     write TEXT to standard output
//   --err TEXT     write TEXT to standard error
//   --echo-stdin   copy standard input to standard output line by line, until its end
//   --env NAME     write the value of NAME in UTF-8 (or "<unset>") and a line end
//   --args         write every later argument on a line of its own, then stop
//   --sleep MS     wait MS milliseconds
//   --exit N       end with status N

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "harness/env.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", argv[i]);
        std::exit(100);
      }
      return argv[++i];
    };
    if (a == "--out") {
      std::string v = value();
      std::fwrite(v.data(), 1, v.size(), stdout);
      std::fflush(stdout);
    } else if (a == "--err") {
      std::string v = value();
      std::fwrite(v.data(), 1, v.size(), stderr);
    } else if (a == "--echo-stdin") {
      for (std::string line; std::getline(std::cin, line);) std::cout << line << '\n' << std::flush;
    } else if (a == "--env") {
      std::optional<std::string> v = harness::GetEnv(value());
      std::printf("%s\n", v ? v->c_str() : "<unset>");
      std::fflush(stdout);
    } else if (a == "--args") {
      for (++i; i < argc; ++i) std::printf("%s\n", argv[i]);
      std::fflush(stdout);
    } else if (a == "--sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(value().c_str())));
    } else if (a == "--exit") {
      std::fflush(stdout);
      std::exit(std::atoi(value().c_str()));
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 100;
    }
  }
  return 0;
}
