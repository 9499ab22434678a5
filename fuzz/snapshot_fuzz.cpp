// Feeds arbitrary bytes to the snapshot reader, in both of its modes. A
// snapshot that decodes must encode, and its encoding must decode strictly to
// the same encoding again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/migration/migration.h"
#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto strict = migration::DecodeSnapshot(input, /*reject_unknown_keys=*/true);
  auto lenient = migration::DecodeSnapshot(input, /*reject_unknown_keys=*/false);
  // Whatever the strict reader accepts, the lenient one accepts too.
  if (strict.has_value() && !lenient.has_value()) __builtin_trap();
  if (!lenient.has_value()) return 0;
  auto first = json::Marshal(*lenient);
  if (!first.has_value()) __builtin_trap();
  auto again = migration::DecodeSnapshot(*first, /*reject_unknown_keys=*/true);
  if (!again.has_value()) __builtin_trap();
  auto second = json::Marshal(*again);
  if (!second.has_value() || *second != *first) __builtin_trap();
  return 0;
}
