// tessel-conformance-replace-probe PATH TEXT: replaces PATH with TEXT as the
// state files are replaced (the replace, then the flush of the file under the
// target's name) and prints "written", or "not flushed: <reason>" when only
// the flush failed, or "failed: <reason>". Exit status 0 only for "written".
// The conformance checks run it as other identities.

#include <cstdio>
#include <string>

#include "atomicfile/atomicfile.h"
#include "atomicfile/file_ops.h"
#include "base/encoding.h"
#include "util/stdio/streams.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tessel-conformance-replace-probe PATH TEXT\n");
    return 2;
  }
  auto r = atomicfile::WriteFile(argv[1], base::AsBytes(std::string(argv[2])), 0600);
  if (r) {
    stdio::WriteStdout("written\n");
    return 0;
  }
  stdio::WriteStdout(std::string(r.error().Is(atomicfile::kErrTargetNotFlushed) ? "not flushed: " : "failed: ") +
                     r.error().Message() + "\n");
  return 1;
}
