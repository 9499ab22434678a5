#pragma once

// The in-memory state store: state that lives only as long as the process.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ipn/store/store.h"

namespace mem {

// An empty in-memory store; both arguments are ignored and it never fails.
base::Result<std::unique_ptr<store::StateStore>> New(const base::Logf& logf, const std::string& path);

// Keeps every entry in a map guarded by one lock. Not exportable.
class Store final : public store::StateStore {
 public:
  base::Result<store::Value> ReadState(const store::StateKey& key) override;
  // Absent bytes remove the key; any other bytes, empty ones too, are kept.
  base::Result<void> WriteState(const store::StateKey& key, const store::Value& value) override;
  std::string String() const override { return "mem.Store"; }
  std::string_view TypeName() const override { return "*mem.Store"; }

 private:
  std::mutex mu_;
  std::map<store::StateKey, base::Bytes> cache_;
};

}  // namespace mem
