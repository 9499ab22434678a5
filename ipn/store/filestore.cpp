#include <mutex>

#include "atomicfile/file_ops.h"
#include "base/file.h"
#include "base/format.h"
#include "ipn/store/store_internal.h"
#include "json/json.h"
#include "paths/paths.h"

namespace store {

namespace {

constexpr uint32_t kStateFileMode = 0600;
constexpr std::string_view kEmptyStateFile = "{}";

bool sameBytes(const Value& a, const Value& b) {
  static const base::Bytes kEmpty;
  return (a ? *a : kEmpty) == (b ? *b : kEmpty);
}

}  // namespace

base::Result<std::string> encodeStateFile(const FileStore::Cache& cache) { return json::MarshalIndent(cache); }

base::Result<FileStore::Cache> decodeStateFile(std::string_view text) {
  FileStore::Cache cache;
  TRY(json::Unmarshal(text, cache));
  return cache;
}

base::Result<Value> FileStore::ReadState(const StateKey& key) {
  std::shared_lock lock(mu_);
  auto it = cache_.find(key);
  if (it == cache_.end()) return ErrStateNotExist();
  return it->second;
}

base::Result<void> FileStore::WriteState(const StateKey& key, const Value& value) {
  std::unique_lock lock(mu_);
  auto it = cache_.find(key);
  if (!fileBehind_ && sameBytes(it == cache_.end() ? Value() : it->second, value)) return {};
  if (value) {
    cache_.insert_or_assign(key, value);
  } else {
    cache_.erase(key);
  }
  auto written = [&]() -> base::Result<void> {
    std::string content = TRY(encodeStateFile(cache_));
    atomicfile::CreatedCheck in_dir;
    if (dir_) in_dir = [this](const std::string& tmp, std::intptr_t file) { return dir_->Holds(tmp, file); };
    return atomicfile::WriteFileWith(ops_, path_, base::AsBytes(content), kStateFileMode, in_dir);
  }();
  fileBehind_ = !written.has_value();
  return written;
}

std::string FileStore::String() const { return base::Format("FileStore(%q)", path_); }

void FileStore::All(const std::function<bool(const StateKey&, const Value&)>& consumer) {
  std::unique_lock lock(mu_);
  for (const auto& [key, value] : cache_) {
    if (!consumer(key, value)) return;
  }
}

base::Result<std::unique_ptr<StateStore>> NewFileStore(const base::Logf& logf, const std::string& path) {
  return newFileStoreWith(logf, path, atomicfile::RealFileOps());
}

base::Result<std::unique_ptr<StateStore>> newFileStoreWith(const base::Logf& logf, const std::string& path,
                                                           atomicfile::FileOps& ops) {
  auto dir = paths::StateDir::Open(paths::DirOf(path));
  if (!dir) return base::Errorf("creating state directory: %w", dir.error());
  auto in_dir = [&](const std::string& tmp, std::intptr_t file) { return (*dir)->Holds(tmp, file); };
  base::Result<base::Bytes> content = paths::ReadStateFile(path);
  bool missing = !content && content.error().Is(base::kErrNotExist);
  if (content && content->empty()) {
    logf(base::Format("store.NewFileStore(%q): file empty; treating it like a missing file [warning]", path));
    missing = true;
  }
  if (missing) {
    TRY(atomicfile::WriteFileWith(ops, path, base::AsBytes(kEmptyStateFile), kStateFileMode, in_dir));
    return std::make_unique<FileStore>(path, FileStore::Cache(), ops, std::move(*dir));
  }
  if (!content) return content.error();
  std::string_view text(reinterpret_cast<const char*>(content->data()), content->size());
  FileStore::Cache cache = TRY(decodeStateFile(text));
  return std::make_unique<FileStore>(path, std::move(cache), ops, std::move(*dir));
}

}  // namespace store
