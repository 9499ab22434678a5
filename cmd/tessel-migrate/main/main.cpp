#include "cmd/tessel-migrate/migrate.h"

int main(int argc, char** argv) { return migrate::Main(argc, argv); }
