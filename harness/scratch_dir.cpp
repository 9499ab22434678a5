#include "harness/scratch_dir.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "base/format.h"
#include "base/syserror.h"

namespace harness {

namespace fs = std::filesystem;

base::Result<ScratchDir> ScratchDir::Create(std::string_view prefix) {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return base::Error::FromSystem(ec, "temporary directory");
  std::random_device rd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = base::Format("%s-%d", prefix, rd() % 100000000u);
    fs::path p = tmp / name;
    if (fs::create_directory(p, ec)) return ScratchDir(p.string());
    if (ec) return base::Error::FromSystem(ec, "create " + p.string());
  }
  return base::Errorf("no free directory name under %s", tmp.string());
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string ScratchDir::Join(std::string_view name) const { return (fs::path(path_) / fs::path(name)).string(); }

base::Result<std::string> ScratchDir::WriteFile(std::string_view name, std::string_view content) const {
  std::string p = Join(name);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) return base::Errorf("write %s failed", p);
  return p;
}

base::Result<std::string> ScratchDir::ReadFile(std::string_view name) const {
  std::string p = Join(name);
  std::ifstream in(p, std::ios::binary);
  if (!in) return base::Errorf("open %s failed", p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace harness
