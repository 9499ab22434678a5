#pragma once

// Small helpers shared by the store's tests.

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/log.h"
#include "harness/scratch_dir.h"
#include "ipn/store/fakeseal_test.h"

namespace store {

// Collects the lines given to its log function.
class LogRecorder {
 public:
  base::Logf Logf() {
    return [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    };
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

inline bool Exists(const std::string& path) { return base::Stat(path).has_value(); }

// The file's content, or nullopt when it cannot be read.
inline std::optional<std::string> FileText(const std::string& path) {
  auto bytes = base::ReadFile(path);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

inline void WriteText(const std::string& path, std::string_view text) {
  ASSERT_TRUE(base::WriteFilePlain(path, base::AsBytes(text), 0600).has_value()) << path;
}

inline base::Bytes B(std::string_view s) { return base::Bytes(s.begin(), s.end()); }

// A fresh scratch directory and a clean fake sealed provider for every test.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeseal::Reset();
    auto dir = ::harness::ScratchDir::Create("store");
    ASSERT_TRUE(dir.has_value()) << dir.error().Message();
    dir_.emplace(std::move(*dir));
  }
  void TearDown() override { fakeseal::Reset(); }

  std::string Path(std::string_view name) const { return dir_->Join(name); }

  std::optional<::harness::ScratchDir> dir_;
  LogRecorder log_;
};

}  // namespace store
