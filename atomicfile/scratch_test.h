#pragma once

// Test only: scratch directories and file reads shared by the tests.

#include <gtest/gtest.h>

#include <string>

#include "base/file.h"
#include "testing/scratch_dir.h"

namespace atomicfile {

inline testing::ScratchDir NewDir() {
  auto d = testing::ScratchDir::Create("atomicfile");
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
