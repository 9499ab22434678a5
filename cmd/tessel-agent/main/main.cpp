#include "cmd/tessel-agent/agent.h"
#include "util/startup/startup.h"

int main(int argc, char** argv) {
  startup::PrepareProcess();
  return agent::Main(argc, argv);
}
