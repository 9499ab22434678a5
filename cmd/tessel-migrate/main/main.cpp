#include "cmd/tessel-agent/startup.h"
#include "cmd/tessel-migrate/migrate.h"

int main(int argc, char** argv) {
  agent::PrepareProcess();
  return migrate::Main(argc, argv);
}
