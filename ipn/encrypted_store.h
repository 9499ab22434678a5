#pragma once

namespace ipn {

// Marks a state store that keeps its contents encrypted at rest. Nothing in
// these programs asks for the mark; the operation exists only to carry it.
class EncryptedStateStore {
 public:
  virtual ~EncryptedStateStore() = default;
  virtual void stateStoreIsEncrypted() const = 0;
};

}  // namespace ipn
