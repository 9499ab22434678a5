#include "cmd/tessel-agent/agent.h"

int main(int argc, char** argv) { return agent::Main(argc, argv); }
