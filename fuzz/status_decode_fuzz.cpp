// Feeds arbitrary bytes to the status decoder. Whatever decodes must encode,
// the encoding must decode again, and encoding that again must give the same
// bytes: the written form is a fixed point.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ipn/ipnstate/ipnstate.h"
#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto status = ipnstate::DecodeStatus(input);
  if (!status.has_value()) return 0;
  auto first = json::Marshal(*status);
  if (!first.has_value()) __builtin_trap();
  auto again = ipnstate::DecodeStatus(*first);
  if (!again.has_value()) __builtin_trap();
  auto second = json::Marshal(*again);
  if (!second.has_value() || *second != *first) __builtin_trap();
  return 0;
}
