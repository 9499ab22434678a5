#include "cmd/tessel-migrate/migrate.h"
#include "util/startup/startup.h"

int main(int argc, char** argv) {
  startup::PrepareProcess();
  return migrate::Main(argc, argv);
}
