/*
 * Copies bytes out on reads and in on writes under the lock, so a caller changing its own buffer
 * leaves the stored entry alone.
 */
#include "ipn/store/mem/mem.h"

namespace mem {

base::Result<std::unique_ptr<store::StateStore>> New(const base::Logf&, const std::string&) {
  return std::unique_ptr<store::StateStore>(std::make_unique<Store>());
}

base::Result<store::Value> Store::ReadState(const store::StateKey& key) {
  std::lock_guard lock(mu_);
  auto it = cache_.find(key);
  if (it == cache_.end()) return store::ErrStateNotExist();
  return store::Value(it->second);
}

base::Result<void> Store::WriteState(const store::StateKey& key, const store::Value& value) {
  std::lock_guard lock(mu_);
  if (value) {
    cache_.insert_or_assign(key, *value);
  } else {
    // Erasing a key that is not in the map still succeeds.
    cache_.erase(key);
  }
  return {};
}

}  // namespace mem
