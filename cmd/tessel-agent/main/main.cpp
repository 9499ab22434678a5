#include "cmd/tessel-agent/agent.h"
#include "cmd/tessel-agent/startup.h"

int main(int argc, char** argv) {
  agent::PrepareProcess();
  return agent::Main(argc, argv);
}
