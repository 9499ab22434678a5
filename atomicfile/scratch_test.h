#pragma once

// Test only: scratch directories and file reads shared by the tests.

#include <gtest/gtest.h>

#include <string>

#include "base/file.h"
#include "harness/scratch_dir.h"

namespace atomicfile {

inline harness::ScratchDir NewDir() {
  auto d = harness::ScratchDir::Create("atomicfile");
  if (!d) ADD_FAILURE() << d.error().Message();
  return std::move(d).value();
}

// The file's content, or the read error in angle brackets.
inline std::string Read(const std::string& path) {
  auto b = base::ReadFile(path);
  if (!b) return "<" + b.error().Message() + ">";
  return std::string(b->begin(), b->end());
}

}  // namespace atomicfile
