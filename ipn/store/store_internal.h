#pragma once

// Pieces of the state store that its own tests reach directly.

#include <map>
#include <shared_mutex>
#include <string>

#include "atomicfile/file_ops.h"
#include "ipn/store/store.h"
#include "paths/paths.h"

namespace store {

// The prefix of paths whose state lives in the TPM-sealed form.
inline constexpr std::string_view kSealedPrefix = "tpmseal:";

// What opening or converting to the sealed form gives without its provider.
inline constexpr std::string_view kNoTPMIntegration = "this build does not support TPM integration";

// The provider registered for exactly `prefix`, or null.
const Provider* lookupProvider(std::string_view prefix);

// Brings the state file named by `path` into the form the path asks for:
// sealed when it begins with "tpmseal:", plain otherwise. A missing file or
// one already in that form is left alone. The file is replaced in one atomic
// rename at the end, so a failure leaves it as it was, except where the
// system's replace took it away and could not move the new one in: then the
// temporary file is kept and the error names it.
base::Result<void> maybeMigrateLocalStateFile(const base::Logf& logf, const std::string& path);

// The same with the sealed-store provider given explicitly (null: none) and
// the file steps that the plain stores' writes and the final replace run on.
base::Result<void> maybeMigrateLocalStateFileWith(const base::Logf& logf, const std::string& path,
                                                  const Provider* sealed_provider, atomicfile::FileOps& ops);

// The plain state file: a JSON object of base64 strings, mirrored in memory
// and rewritten whole, atomically, on every change.
class FileStore final : public ExportableStore {
 public:
  using Cache = std::map<StateKey, Value>;

  // Writes go through `ops`; only tests pass other than the real ones. With
  // `dir`, every temporary file must lie in that held directory.
  FileStore(std::string path, Cache cache, atomicfile::FileOps& ops = atomicfile::RealFileOps(),
            std::shared_ptr<const paths::StateDir> dir = nullptr)
      : path_(std::move(path)), cache_(std::move(cache)), ops_(ops), dir_(std::move(dir)) {}

  base::Result<Value> ReadState(const StateKey& key) override;
  base::Result<void> WriteState(const StateKey& key, const Value& value) override;
  std::string String() const override;
  std::string_view TypeName() const override { return "*store.FileStore"; }
  void All(const std::function<bool(const StateKey&, const Value&)>& consumer) override;

 private:
  const std::string path_;
  std::shared_mutex mu_;
  Cache cache_;
  // A failed write left the file without a change the cache holds; until a
  // write succeeds, an unchanged value is written too, so a retry is not lost.
  bool fileBehind_ = false;
  atomicfile::FileOps& ops_;
  const std::shared_ptr<const paths::StateDir> dir_;
};

// NewFileStore with its writes on the given file steps.
base::Result<std::unique_ptr<StateStore>> newFileStoreWith(const base::Logf& logf, const std::string& path,
                                                           atomicfile::FileOps& ops);

// The content of a plain state file holding `cache`: members sorted by key,
// two-space indented, "{}" when empty, no final line end.
base::Result<std::string> encodeStateFile(const FileStore::Cache& cache);

// The entries of a plain state file's content; a content of null has none.
base::Result<FileStore::Cache> decodeStateFile(std::string_view text);

}  // namespace store
