// atomicfile-writer PATH SIZE: replaces PATH with one of two contents of SIZE
// bytes after the other, for ever, and prints "ready" once the first is in
// place. The atomicfile tests kill it at random moments.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "atomicfile/atomicfile.h"
#include "atomicfile/writer/content.h"
#include "base/encoding.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: atomicfile-writer PATH SIZE\n");
    return 2;
  }
  std::string path = argv[1];
  size_t size = std::strtoull(argv[2], nullptr, 10);
  const std::string contents[2] = {atomicfile::WriterContent(0, size), atomicfile::WriterContent(1, size)};
  for (unsigned long i = 0;; ++i) {
    if (auto r = atomicfile::WriteFile(path, base::AsBytes(contents[i % 2]), 0600); !r) {
      std::fprintf(stderr, "write %lu: %s\n", i, r.error().Message().c_str());
      return 1;
    }
    if (i == 0) {
      std::printf("ready\n");
      std::fflush(stdout);
    }
  }
}
