#pragma once

// The scratch root of one conformance run: every file the test programs
// make lies under it, and it goes at the end of the run, also after failures.

#include <string>
#include <vector>

#include "base/result.h"

namespace conformance {

// Makes %SystemDrive%\TesselConf<8 hex digits> with ProgramData's access
// list (on POSIX, under the temporary folder), and gives its path.
base::Result<std::string> MakeScratchRoot();

// Removes the tree at `path`; a missing tree is no error. Links and
// junctions in it are removed themselves, never followed. On Windows an
// entry whose access list shuts this administrator out is taken over first:
// ownership to Administrators and a fresh access list, through handles
// opened with backup semantics.
base::Result<void> RemoveScratchTree(const std::string& path);

// Removes every scratch root that an interrupted run left (the folders
// named kNamePrefix... where MakeScratchRoot makes them); their paths.
base::Result<std::vector<std::string>> SweepScratchRoots();

}  // namespace conformance
