#include <optional>
#include <set>

#include "atomicfile/file_ops.h"
#include "base/file.h"
#include "base/format.h"
#include "ipn/store/store_internal.h"
#include "json/reader.h"

namespace store {

namespace {

// The member names of a JSON object; null counts as an object without members.
base::Result<std::set<std::string>> memberNames(std::string_view text) {
  json::Reader r(text);
  std::set<std::string> names;
  json::Kind kind = r.Peek();
  if (kind == json::Kind::kNull) {
    r.ReadNull();
  } else if (kind != json::Kind::kObject) {
    if (r.ok()) r.FailType(kind, "map");
  } else {
    r.BeginObject();
    std::string_view key;
    while (r.NextMember(key)) {
      names.emplace(key);
      r.SkipValue();
    }
  }
  if (!r.Finish()) return r.error();
  return names;
}

// Exactly these three members, so never a plain file's "_machinekey"; any
// further member makes the file plain.
bool isSealedForm(const std::set<std::string>& names) { return names == std::set<std::string>{"data", "key", "nonce"}; }

// Removes the temporary file when the conversion ends, unless it was kept.
class tempFileRemover {
 public:
  explicit tempFileRemover(std::string path) : path_(std::move(path)) {}
  ~tempFileRemover() {
    if (!kept_) (void)base::RemoveFile(path_);
  }
  tempFileRemover(const tempFileRemover&) = delete;
  tempFileRemover& operator=(const tempFileRemover&) = delete;

  void keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

base::Result<std::unique_ptr<StateStore>> openSealed(const Provider& provider, const base::Logf& logf,
                                                     const std::string& path) {
  auto opened = provider(logf, std::string(kSealedPrefix) + path);
  if (!opened) return base::Errorf("newTPMStore(%q): %w", path, opened.error());
  return opened;
}

base::Result<std::unique_ptr<StateStore>> openPlain(const base::Logf& logf, const std::string& path,
                                                    atomicfile::FileOps& ops) {
  auto opened = newFileStoreWith(logf, path, ops);
  if (!opened) return base::Errorf("NewFileStore(%q): %w", path, opened.error());
  return opened;
}

}  // namespace

base::Result<void> maybeMigrateLocalStateFile(const base::Logf& logf, const std::string& path) {
  return maybeMigrateLocalStateFileWith(logf, path, lookupProvider(kSealedPrefix), atomicfile::RealFileOps());
}

base::Result<void> maybeMigrateLocalStateFileWith(const base::Logf& logf, const std::string& path,
                                                  const Provider* sealed_provider, atomicfile::FileOps& ops) {
  const bool want_sealed = path.starts_with(kSealedPrefix);
  const std::string file = want_sealed ? path.substr(kSealedPrefix.size()) : path;

  base::Result<base::Bytes> content = base::ReadFile(file);
  if (!content) {
    if (content.error().Is(base::kErrNotExist)) return {};
    return content.error();
  }
  auto names = memberNames(std::string_view(reinterpret_cast<const char*>(content->data()), content->size()));
  if (!names) return base::Errorf("failed to unmarshal %q: %w", file, names.error());
  const bool is_sealed = isSealedForm(*names);
  if (is_sealed == want_sealed) return {};
  if (sealed_provider == nullptr) return base::Error(std::string(kNoTPMIntegration));

  const std::string tmp = file + ".tmp";
  // A temporary file left by a conversion that died part-way would seed the
  // target store with stale entries. If it cannot be removed, opening the
  // target reports why.
  (void)base::RemoveFile(tmp);
  tempFileRemover remover(tmp);

  std::unique_ptr<StateStore> source, target;
  if (want_sealed) {
    source = TRY(openPlain(logf, file, ops));
    target = TRY(openSealed(*sealed_provider, logf, tmp));
  } else {
    source = TRY(openSealed(*sealed_provider, logf, file));
    target = TRY(openPlain(logf, tmp, ops));
  }

  auto* exportable = dynamic_cast<ExportableStore*>(source.get());
  if (exportable == nullptr) {
    return base::Errorf("%T does not implement the exportableStore interface", base::TypeName{source->TypeName()});
  }
  std::optional<base::Error> copy_error;
  exportable->All([&](const StateKey& key, const Value& value) {
    if (auto written = target->WriteState(key, value); !written) {
      copy_error = std::move(written).error();
      return false;
    }
    return true;
  });
  if (copy_error) return *std::move(copy_error);

  if (auto replaced = atomicfile::RenameWith(ops, tmp, file); !replaced) {
    // The state file is gone and the temporary file holds the only copy of
    // the state, which the error names.
    if (replaced.error().Is(atomicfile::kErrReplacementStranded)) remover.keep();
    return std::move(replaced).error();
  }
  logf(want_sealed ? base::Format("migrated %q from plaintext to TPM-sealed format", file)
                   : base::Format("migrated %q from TPM-sealed to plaintext format", file));
  return {};
}

}  // namespace store
