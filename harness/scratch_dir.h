#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace harness {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class ScratchDir {
 public:
  // A directory named "<prefix>-<random>".
  static base::Result<ScratchDir> Create(std::string_view prefix = "tessel");

  ScratchDir(ScratchDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ScratchDir& operator=(ScratchDir&&) = delete;
  ~ScratchDir();

  const std::string& path() const { return path_; }
  // The path of `name` inside the directory.
  std::string Join(std::string_view name) const;

  // Creates or replaces the file `name` and returns its path.
  base::Result<std::string> WriteFile(std::string_view name, std::string_view content) const;
  base::Result<std::string> ReadFile(std::string_view name) const;

 private:
  explicit ScratchDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace harness
