// Feeds arbitrary bytes to the plain state file reader. Whatever it reads must
// write in the store's layout, and that layout must read back to the same
// entries and write to the same bytes again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ipn/store/store_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto entries = store::decodeStateFile(input);
  if (!entries.has_value()) return 0;
  auto first = store::encodeStateFile(*entries);
  if (!first.has_value()) __builtin_trap();
  auto again = store::decodeStateFile(*first);
  if (!again.has_value() || *again != *entries) __builtin_trap();
  auto second = store::encodeStateFile(*again);
  if (!second.has_value() || *second != *first) __builtin_trap();
  return 0;
}
