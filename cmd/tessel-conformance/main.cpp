#include <iostream>

#include "conformance/child.h"
#include "conformance/runner.h"
#include "util/startup/startup.h"

int main(int argc, char** argv) {
  startup::PrepareProcess();
  auto options = conformance::ParseFlags(conformance::Arguments(argc, argv));
  if (!options) {
    std::cerr << "tessel-conformance: " << options.error().Message() << "\n" << conformance::kUsage;
    return 1;
  }
  auto folder = conformance::ProgramFolder();
  if (!folder) {
    std::cerr << "tessel-conformance: " << folder.error().Message() << "\n";
    return 1;
  }
  return conformance::RunConformance(*options, *folder, std::cout, std::cerr);
}
