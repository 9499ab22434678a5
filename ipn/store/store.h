#pragma once

// The key/value state of an engine service: the StateStore interface, the
// provider registry by path prefix, and the plain JSON file store.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/encoding.h"
#include "base/error.h"
#include "base/log.h"
#include "base/result.h"

namespace store {

// Names one entry of the state.
using StateKey = std::string;

// An entry's bytes; nullopt is an entry without bytes (absent), which differs
// from an empty value.
using Value = std::optional<base::Bytes>;

// Identity of the one state-not-found error, "no state with given ID".
extern const base::ErrorIdentity kErrStateNotExist;
base::Error ErrStateNotExist();

class StateStore {
 public:
  virtual ~StateStore() = default;
  // A copy of the entry's bytes, or the state-not-found error.
  virtual base::Result<Value> ReadState(const StateKey& key) = 0;
  // Stores `value` under `key`; nullopt removes the key.
  virtual base::Result<void> WriteState(const StateKey& key, const Value& value) = 0;
  // The store's display text, e.g. FileStore("C:\\x") or mem.Store.
  virtual std::string String() const = 0;
  // The store's type name for %T, e.g. "*store.FileStore".
  virtual std::string_view TypeName() const = 0;
};

// A store that can also list every entry.
class ExportableStore : public StateStore {
 public:
  // Calls `consumer` for each entry, in no particular order, until it answers
  // false. The consumer must not call back into the same store.
  virtual void All(const std::function<bool(const StateKey&, const Value&)>& consumer) = 0;
};

using Provider =
    std::function<base::Result<std::unique_ptr<StateStore>>(const base::Logf& logf, const std::string& path)>;

// Adds a provider for paths beginning with `prefix`; start-up code only.
// An empty or repeated prefix stops the process.
void Register(const std::string& prefix, Provider provider);

// Opens the state named by `path`, choosing the back-end by prefix and
// converting the file between the plain and the sealed form when needed.
base::Result<std::unique_ptr<StateStore>> New(const base::Logf& logf, const std::string& path);

// Opens or creates a plain state file.
base::Result<std::unique_ptr<StateStore>> NewFileStore(const base::Logf& logf, const std::string& path);

// When `path` is the engine's default state file, first moves an older
// per-user state file into place; returns the path to use.
std::string TryWindowsAppDataMigration(const base::Logf& logf, const std::string& path);

}  // namespace store
