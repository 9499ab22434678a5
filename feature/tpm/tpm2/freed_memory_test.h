#pragma once

// Tests only: what heap blocks held when they were freed, seen through the
// test binary's own global allocation functions (freed_memory_test.cpp),
// which sit on malloc and free so that the sanitizers still see every block.
// A block is looked at while it is freed, never after.

#include <cstddef>
#include <cstdint>
#include <span>

namespace tpm2 {

struct FreedMemoryFindings {
  size_t tracked = 0;           // blocks named with Track
  size_t freedZeroed = 0;       // of those, freed holding nothing but zeros
  size_t freedDirty = 0;        // freed holding anything else
  size_t blocksWithSecret = 0;  // any block freed with the secret in it
  bool overflowed = false;      // more blocks were named than the watch holds
};

// One watch at a time, from construction to End (or the end of the scope).
class FreedMemoryWatch {
 public:
  // Every block freed during the watch is searched for `secret` (at most 64
  // bytes).
  explicit FreedMemoryWatch(std::span<const uint8_t> secret);
  ~FreedMemoryWatch();
  FreedMemoryWatch(const FreedMemoryWatch&) = delete;
  FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;

  // The block operator new gave at `block` is checked for zeros when it is
  // freed. Naming a block again before it is freed counts it once; nothing
  // happens outside a watch.
  static void Track(const void* block);

  // Ends the watch and tells what it saw.
  FreedMemoryFindings End();
};

}  // namespace tpm2
