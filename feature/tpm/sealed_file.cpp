#include "feature/tpm/sealed_file.h"

#include "base/format.h"
#include "json/json.h"

namespace tpm {

namespace {

// The file's records, mirroring tpmSealedData and encryptedData with their
// member names.
struct sealedKeyRecord {
  base::Bytes Private;
  base::Bytes Public;
  static const json::FieldTable<sealedKeyRecord>& JSONFields() {
    static const json::FieldTable<sealedKeyRecord> table("tpm.tpmSealedData",
                                                         {
                                                             json::Field<&sealedKeyRecord::Private>("Private"),
                                                             json::Field<&sealedKeyRecord::Public>("Public"),
                                                         });
    return table;
  }
};

struct encryptedRecord {
  std::optional<sealedKeyRecord> Key;
  base::Bytes Nonce;
  base::Bytes Data;
  static const json::FieldTable<encryptedRecord>& JSONFields() {
    static const json::FieldTable<encryptedRecord> table("tpm.encryptedData",
                                                         {
                                                             json::Field<&encryptedRecord::Key>("key"),
                                                             json::Field<&encryptedRecord::Nonce>("nonce"),
                                                             json::Field<&encryptedRecord::Data>("data"),
                                                         });
    return table;
  }
};

}  // namespace

base::Result<std::string> marshalEncryptedData(const encryptedData& sealed) {
  encryptedRecord record{std::nullopt, sealed.Nonce, sealed.Data};
  if (sealed.Key) record.Key = sealedKeyRecord{sealed.Key->Private, sealed.Key->Public};
  return json::Marshal(record);
}

base::Result<encryptedData> parseEncryptedData(std::string_view path, std::string_view content) {
  encryptedRecord record;
  if (auto read = json::Unmarshal(content, record); !read) {
    return base::Errorf("failed to unmarshal state file: %w", read.error());
  }
  if (record.Data.empty() || !record.Key || record.Nonce.empty()) {
    return base::Errorf("state file %q has not been TPM-sealed or is corrupt", path);
  }
  return encryptedData{tpmSealedData{std::move(record.Key->Private), std::move(record.Key->Public)},
                       std::move(record.Nonce), std::move(record.Data)};
}

base::Result<std::string> marshalStateMap(const stateMap& state) { return json::Marshal(state); }

base::Result<stateMap> parseStateMap(std::string_view plaintext) {
  stateMap state;
  TRY(json::Unmarshal(plaintext, state));
  return state;
}

}  // namespace tpm
