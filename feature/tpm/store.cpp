#include "feature/tpm/store.h"

#include <array>
#include <mutex>
#include <shared_mutex>

#include "atomicfile/atomicfile.h"
#include "base/file.h"
#include "base/format.h"
#include "base/wipe.h"
#include "crypto/random.h"
#include "feature/tpm/sealed_file.h"
#include "feature/tpm/tpm.h"
#include "ipn/encrypted_store.h"
#include "paths/paths.h"

namespace tpm {

namespace {

constexpr std::string_view kSealedPrefix = "tpmseal:";
constexpr uint32_t kStateFileMode = 0600;

// Absent and empty count as equal, so writing an empty value under a missing key is no change and
// the key stays missing.
bool sameBytes(const store::Value& a, const store::Value& b) {
  static const base::Bytes kEmpty;
  return (a ? *a : kEmpty) == (b ? *b : kEmpty);
}

// The state kept in one file that only this computer's TPM can open. The map
// is the truth after opening; every change re-encrypts all of it under the
// data key, which stays the same for the life of the file.
class tpmStore final : public store::ExportableStore, public ipn::EncryptedStateStore {
 public:
  // Every temporary file must lie in `dir`, the state directory held open.
  tpmStore(base::Logf logf, std::string path, std::shared_ptr<const paths::StateDir> dir,
           const std::array<uint8_t, 32>& key, stateMap cache)
      : logf_(std::move(logf)), path_(std::move(path)), dir_(std::move(dir)), key_(key), cache_(std::move(cache)) {}
  ~tpmStore() override { base::Wipe(key_); }
  tpmStore(const tpmStore&) = delete;
  tpmStore& operator=(const tpmStore&) = delete;

  void stateStoreIsEncrypted() const override {}

  // Readers share the lock. A missing key is an error, while a key held with no bytes gives an
  // empty value.
  base::Result<store::Value> ReadState(const store::StateKey& key) override {
    std::shared_lock lock(mu_);
    auto it = cache_.find(key);
    if (it == cache_.end()) return store::ErrStateNotExist();
    return it->second;
  }

  base::Result<void> WriteState(const store::StateKey& key, const store::Value& value) override {
    std::unique_lock lock(mu_);
    auto it = cache_.find(key);
    // If k already holds "v", writing "v" again returns here without using the TPM or the disk,
    // unless an earlier write failed.
    if (!fileBehind_ && sameBytes(it == cache_.end() ? store::Value() : it->second, value)) return {};
    // The map changes before the file does, so after a failed write readers see the new value
    // while the file keeps the old one.
    if (value) {
      cache_.insert_or_assign(key, value);
    } else {
      cache_.erase(key);
    }
    auto written = writeSealed();
    // The whole map is written each time, so a success under one key also saves changes to other
    // keys that failed before.
    fileBehind_ = !written.has_value();
    return written;
  }

  std::string String() const override { return base::Format("tpmStore(%q)", path_); }
  std::string_view TypeName() const override { return "*tpm.tpmStore"; }

  void All(const std::function<bool(const store::StateKey&, const store::Value&)>& consumer) override {
    // The lock is held while the consumer runs and is not recursive, so a consumer that calls back
    // into this store would deadlock.
    std::unique_lock lock(mu_);
    for (const auto& [key, value] : cache_) {
      if (!consumer(key, value)) return;
    }
  }

  // Rewrites the whole file from the map; the caller holds the lock for
  // writing (or has the store to itself).
  base::Result<void> writeSealed() {
    std::string plaintext = TRY(marshalStateMap(cache_));
    auto sealed = seal(logf_, key_, base::AsBytes(plaintext));
    base::Wipe(plaintext);
    if (!sealed) return base::Errorf("failed to seal state file: %w", sealed.error());
    std::string content = TRY(marshalEncryptedData(*sealed));
    return atomicfile::WriteFile(path_, base::AsBytes(content), kStateFileMode,
                                 [this](const std::string& tmp, std::intptr_t file) { return dir_->Holds(tmp, file); });
  }

 private:
  const base::Logf logf_;
  const std::string path_;
  const std::shared_ptr<const paths::StateDir> dir_;
  std::array<uint8_t, 32> key_;
  std::shared_mutex mu_;
  stateMap cache_;
  // A failed write left the file without a change the map holds; until a
  // write succeeds, an unchanged value is written too, so a retry is not lost.
  bool fileBehind_ = false;
};

base::Result<std::unique_ptr<store::StateStore>> createStore(const base::Logf& logf, const std::string& path,
                                                             std::shared_ptr<const paths::StateDir> dir) {
  logf("tpm.newStore: initializing state file");
  std::array<uint8_t, 32> key;
  crypto::RandomBytes(key);
  auto created = std::make_unique<tpmStore>(logf, path, std::move(dir), key, stateMap());
  base::Wipe(key);
  if (auto written = created->writeSealed(); !written) {
    return base::Errorf("failed to write initial state file: %w", written.error());
  }
  return created;
}

base::Result<std::unique_ptr<store::StateStore>> openStore(const base::Logf& logf, const std::string& path,
                                                           std::shared_ptr<const paths::StateDir> dir,
                                                           std::string_view content) {
  encryptedData sealed = TRY(parseEncryptedData(path, content));
  auto opened = unseal(logf, *sealed.Key, sealed.Nonce, sealed.Data);
  if (!opened) return base::Errorf("failed to unseal state file: %w", opened.error());
  auto state = parseStateMap(base::AsText(opened->Data));
  base::Wipe(opened->Data);
  if (!state) {
    base::Wipe(opened->Key);
    return base::Errorf("failed to parse state file: %w", state.error());
  }
  auto store = std::make_unique<tpmStore>(logf, path, std::move(dir), opened->Key, std::move(*state));
  base::Wipe(opened->Key);
  return store;
}

}  // namespace

base::Result<std::unique_ptr<store::StateStore>> newStore(const base::Logf& logf, const std::string& path_in) {
  std::string path = path_in;
  if (path.size() > 7 && path.starts_with(kSealedPrefix)) path.erase(0, kSealedPrefix.size());
  auto dir = paths::StateDir::Open(paths::DirOf(path));
  if (!dir) return base::Errorf("creating state directory: %w", dir.error());
  auto content = paths::ReadStateFile(path);
  if (!content) {
    if (content.error().Is(base::kErrNotExist)) return createStore(logf, path, std::move(*dir));
    return base::Errorf("failed to open %q: %w", path, content.error());
  }
  return openStore(logf, path, std::move(*dir), base::AsText(*content));
}

}  // namespace tpm
