#include "atomicfile/atomicfile.h"

#include <random>

#include "atomicfile/file_ops.h"
#include "base/file.h"
#include "base/format.h"

namespace atomicfile {

const base::ErrorIdentity kErrExist{"file already exists"};
const base::ErrorIdentity kErrReplacementStranded{"replacement stranded under its temporary name"};
const base::ErrorIdentity kErrTargetNotFlushed{"replaced file not flushed"};

namespace {

struct tempFile {
  std::string path;
  FileHandle handle;
};

// "<path>.tmp<random>": beside the target, so the final move never crosses
// file systems, and unique, so concurrent writers never share one.
base::Result<tempFile> createTemp(FileOps& ops, const std::string& path, uint32_t mode) {
  static thread_local std::mt19937_64 rng{(uint64_t{std::random_device{}()} << 32) ^ std::random_device{}()};
  for (int attempt = 0;; ++attempt) {
    std::string tmp = path + ".tmp" + std::to_string(rng());
    auto file = ops.CreateExclusive(tmp, mode);
    if (file) return tempFile{std::move(tmp), *file};
    if (!file.error().Is(kErrExist) || attempt == 100) return std::move(file).error();
  }
}

}  // namespace

base::Result<void> WriteFileWith(FileOps& ops, const std::string& path, std::span<const uint8_t> data, uint32_t mode,
                                 const CreatedCheck& check) {
  // A failed look-up is no reason to stop: creating the temporary file or
  // the final move will report a real problem.
  if (auto info = base::Stat(path); info && info->kind != base::FileKind::kRegular) {
    return base::Errorf("%s already exists and is not a regular file", path);
  }
  tempFile tmp = TRY(createTemp(ops, path, mode));
  bool open = true;
  auto abandon = [&](base::Error err) -> base::Error {
    if (open) (void)ops.Close(tmp.handle);
    if (!err.Is(kErrReplacementStranded)) (void)ops.Remove(tmp.path);
    return err;
  };
  if (check) {
    if (auto r = check(tmp.path, tmp.handle); !r) return abandon(std::move(r).error());
  }
  if (auto r = ops.Write(tmp.handle, data); !r) return abandon(std::move(r).error());
  if (auto r = ops.Flush(tmp.handle); !r) return abandon(std::move(r).error());
  // A failed close has still released the handle: it is not retried.
  open = false;
  if (auto r = ops.Close(tmp.handle); !r) return abandon(std::move(r).error());
  if (auto r = RenameWith(ops, tmp.path, path); !r) return abandon(std::move(r).error());
  return {};
}

base::Result<void> WriteFile(const std::string& path, std::span<const uint8_t> data, uint32_t mode) {
  return WriteFileWith(RealFileOps(), path, data, mode);
}

base::Result<void> WriteFile(const std::string& path, std::span<const uint8_t> data, uint32_t mode,
                             const CreatedCheck& check) {
  return WriteFileWith(RealFileOps(), path, data, mode, check);
}

base::Result<void> Rename(const std::string& tmp_path, const std::string& target_path) {
  return RenameWith(RealFileOps(), tmp_path, target_path);
}

}  // namespace atomicfile
