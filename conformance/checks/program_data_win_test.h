#pragma once

// The checks' own ProgramData and the tessel-migrate runs on it.

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/encoding.h"
#include "base/result.h"
#include "base/utf16.h"
#include "conformance/scratch.h"
#include "harness/env.h"
#include "harness/process.h"
#include "harness/program_path.h"
#include "harness/scratch_dir.h"

namespace conformance {

inline base::Result<harness::ScratchDir> NewDir() { return harness::ScratchDir::Create("TesselConf"); }

// A folder standing in for ProgramData, made like the real one, named to this
// process and to the programs it starts.
class OwnProgramData {
 public:
  static base::Result<std::unique_ptr<OwnProgramData>> Create() {
    harness::ScratchDir dir = TRY(NewDir());
    std::string path = dir.Join("ProgramData");
    TRY(MakeDirectoryLikeProgramData(path));
    return std::unique_ptr<OwnProgramData>(new OwnProgramData(std::move(dir), std::move(path)));
  }

  const std::string& path() const { return path_; }
  std::string StateDir() const { return path_ + "\\Lumenfield\\Tessel"; }
  std::string ProductFile() const { return StateDir() + "\\server-state.conf"; }
  std::vector<std::pair<std::string, std::string>> Env() const { return {{"ProgramData", path_}}; }

 private:
  OwnProgramData(harness::ScratchDir dir, std::string path)
      : dir_(std::move(dir)), path_(std::move(path)), env_("ProgramData", path_) {}
  harness::ScratchDir dir_;
  std::string path_;
  // Wine hands a child this process's value whatever the child was given.
  harness::ScopedEnv env_;
};

inline harness::ProcessOptions PrepareState(const OwnProgramData& data, const std::string& snapshot) {
  harness::ProcessOptions o;
  o.program = harness::ProgramPath("tessel-migrate");
  o.args = {"prepare-state"};
  o.env = data.Env();
  o.stdin_data = snapshot;
  return o;
}

inline base::Result<void> PutFile(const std::string& path, const std::string& content) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(base::ToUTF16(path)).parent_path(), ec);
  return base::WriteFilePlain(path, base::AsBytes(content), 0600);
}

}  // namespace conformance
