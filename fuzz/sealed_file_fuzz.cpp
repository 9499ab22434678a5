// Feeds arbitrary bytes to both layers of the sealed state file reader: the
// outer record and the plaintext map. Whatever either accepts must write in
// the file's layout, read back to the same value, and write to the same bytes
// again; whatever the outer reader refuses, it refuses with one of its two
// messages.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "feature/tpm/sealed_file.h"

namespace {

constexpr std::string_view kPath = "fuzz.conf";
const std::string kNotSealed = "state file \"fuzz.conf\" has not been TPM-sealed or is corrupt";

bool sameRecord(const tpm::encryptedData& a, const tpm::encryptedData& b) {
  return a.Key.has_value() && b.Key.has_value() && a.Key->Private == b.Key->Private && a.Key->Public == b.Key->Public &&
         a.Nonce == b.Nonce && a.Data == b.Data;
}

void checkEncryptedData(std::string_view input) {
  auto parsed = tpm::parseEncryptedData(kPath, input);
  if (!parsed.has_value()) {
    const std::string& message = parsed.error().Message();
    if (message != kNotSealed && !message.starts_with("failed to unmarshal state file: ")) __builtin_trap();
    return;
  }
  if (!parsed->Key.has_value() || parsed->Nonce.empty() || parsed->Data.empty()) __builtin_trap();
  auto first = tpm::marshalEncryptedData(*parsed);
  if (!first.has_value()) __builtin_trap();
  auto again = tpm::parseEncryptedData(kPath, *first);
  if (!again.has_value() || !sameRecord(*again, *parsed)) __builtin_trap();
  auto second = tpm::marshalEncryptedData(*again);
  if (!second.has_value() || *second != *first) __builtin_trap();
}

void checkStateMap(std::string_view input) {
  auto parsed = tpm::parseStateMap(input);
  if (!parsed.has_value()) return;
  auto first = tpm::marshalStateMap(*parsed);
  if (!first.has_value()) __builtin_trap();
  auto again = tpm::parseStateMap(*first);
  if (!again.has_value() || *again != *parsed) __builtin_trap();
  auto second = tpm::marshalStateMap(*again);
  if (!second.has_value() || *second != *first) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  checkEncryptedData(input);
  checkStateMap(input);
  return 0;
}
