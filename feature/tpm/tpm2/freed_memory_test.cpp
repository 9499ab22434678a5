#include "feature/tpm/tpm2/freed_memory_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

#include "base/encoding.h"
#include "base/wipe.h"
#include "crypto/random.h"

namespace tpm2 {
namespace {

// Each block carries its size in front of it, so that a block can be looked
// at whole when it is freed: unsized deletes do not tell it. The header keeps
// the alignment malloc gives.
constexpr size_t kHeader = alignof(std::max_align_t);

enum class BlockState { kLive, kZeroed, kDirty };

struct TrackedBlock {
  const void* block;
  BlockState state;
};

// Touched from the deallocation function, so nothing here allocates.
struct WatchState {
  std::mutex mu;
  std::atomic<bool> active{false};
  std::array<uint8_t, 64> secret{};
  size_t secretSize = 0;
  std::array<TrackedBlock, 256> tracked{};
  size_t trackedCount = 0;
  size_t blocksWithSecret = 0;
  bool overflowed = false;
};

WatchState watch;

void InspectFreed(const uint8_t* block, size_t size) {
  if (!watch.active.load(std::memory_order_acquire)) return;
  std::lock_guard lock(watch.mu);
  if (!watch.active.load(std::memory_order_relaxed)) return;
  const uint8_t* end = block + size;
  for (size_t i = 0; i < watch.trackedCount; ++i) {
    TrackedBlock& t = watch.tracked[i];
    if (t.block != block || t.state != BlockState::kLive) continue;
    bool zero = std::all_of(block, end, [](uint8_t b) { return b == 0; });
    t.state = zero ? BlockState::kZeroed : BlockState::kDirty;
  }
  if (watch.secretSize > 0 &&
      std::search(block, end, watch.secret.begin(), watch.secret.begin() + watch.secretSize) != end) {
    ++watch.blocksWithSecret;
  }
}

}  // namespace

FreedMemoryWatch::FreedMemoryWatch(std::span<const uint8_t> secret) {
  std::lock_guard lock(watch.mu);
  if (watch.active.load(std::memory_order_relaxed)) {
    ADD_FAILURE() << "a freed-memory watch is running already";
    return;
  }
  if (secret.size() > watch.secret.size()) ADD_FAILURE() << "secret of " << secret.size() << " bytes is too long";
  watch.secretSize = std::min(secret.size(), watch.secret.size());
  std::copy_n(secret.begin(), watch.secretSize, watch.secret.begin());
  watch.trackedCount = 0;
  watch.blocksWithSecret = 0;
  watch.overflowed = false;
  watch.active.store(true, std::memory_order_release);
}

FreedMemoryWatch::~FreedMemoryWatch() { (void)End(); }

void FreedMemoryWatch::Track(const void* block) {
  std::lock_guard lock(watch.mu);
  if (!watch.active.load(std::memory_order_relaxed) || block == nullptr) return;
  for (size_t i = 0; i < watch.trackedCount; ++i) {
    if (watch.tracked[i].block == block && watch.tracked[i].state == BlockState::kLive) return;
  }
  if (watch.trackedCount == watch.tracked.size()) {
    watch.overflowed = true;
    return;
  }
  watch.tracked[watch.trackedCount++] = {block, BlockState::kLive};
}

FreedMemoryFindings FreedMemoryWatch::End() {
  std::lock_guard lock(watch.mu);
  watch.active.store(false, std::memory_order_release);
  FreedMemoryFindings f;
  f.tracked = watch.trackedCount;
  for (size_t i = 0; i < watch.trackedCount; ++i) {
    if (watch.tracked[i].state == BlockState::kZeroed) ++f.freedZeroed;
    if (watch.tracked[i].state == BlockState::kDirty) ++f.freedDirty;
  }
  f.blocksWithSecret = watch.blocksWithSecret;
  f.overflowed = watch.overflowed;
  std::fill(watch.secret.begin(), watch.secret.end(), 0);
  watch.secretSize = 0;
  watch.trackedCount = 0;
  return f;
}

namespace {

base::Bytes RandomSecret() {
  base::Bytes secret(32);
  crypto::RandomBytes(secret);
  return secret;
}

// The watch itself must see what it is there to see, or every test built on
// it would pass for nothing.
TEST(FreedMemoryWatchTest, SeesASecretLeftInAFreedBlock) {
  base::Bytes secret = RandomSecret();
  FreedMemoryWatch watch(secret);
  {
    auto copy = std::make_unique<base::Bytes>(secret);
    FreedMemoryWatch::Track(copy->data());
  }
  FreedMemoryFindings f = watch.End();
  EXPECT_EQ(f.tracked, 1u);
  EXPECT_EQ(f.freedDirty, 1u);
  EXPECT_EQ(f.freedZeroed, 0u);
  EXPECT_EQ(f.blocksWithSecret, 1u);
}

TEST(FreedMemoryWatchTest, SeesAZeroedBlockAndOneNotFreed) {
  base::Bytes secret = RandomSecret();
  FreedMemoryWatch watch(secret);
  base::Bytes kept(secret);
  FreedMemoryWatch::Track(kept.data());
  {
    base::Bytes copy(secret);
    FreedMemoryWatch::Track(copy.data());
    FreedMemoryWatch::Track(copy.data());
    // Through a volatile pointer: the compiler may drop plain stores to a
    // block about to be freed.
    volatile uint8_t* p = copy.data();
    for (size_t i = 0; i < copy.size(); ++i) p[i] = 0;
  }
  FreedMemoryFindings f = watch.End();
  EXPECT_EQ(f.tracked, 2u);
  EXPECT_EQ(f.freedZeroed, 1u);
  EXPECT_EQ(f.freedDirty, 0u);
  EXPECT_EQ(f.blocksWithSecret, 0u);
}

// A buffer cut short after marshalling still holds the bytes past its end in
// its block; the wipe reaches them too.
TEST(WipeTest, ReachesSpareCapacityAndKeepsTheSize) {
  base::Bytes secret = RandomSecret();
  FreedMemoryWatch watch(secret);
  {
    base::Bytes buffer(secret);
    buffer.resize(4);
    FreedMemoryWatch::Track(buffer.data());
    base::Wipe(buffer);
    EXPECT_EQ(buffer, base::Bytes(4, 0));
  }
  FreedMemoryFindings f = watch.End();
  EXPECT_EQ(f.freedZeroed, 1u);
  EXPECT_EQ(f.blocksWithSecret, 0u);
}

}  // namespace
}  // namespace tpm2

// The binary's global allocation functions, on top of malloc and free. The
// array and nothrow forms of the standard library call these.
void* operator new(std::size_t size) {
  void* raw = std::malloc(size + tpm2::kHeader);
  if (raw == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(raw) = size;
  return static_cast<unsigned char*>(raw) + tpm2::kHeader;
}

void* operator new[](std::size_t size) { return ::operator new(size); }

void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  unsigned char* raw = static_cast<unsigned char*>(block) - tpm2::kHeader;
  tpm2::InspectFreed(static_cast<const uint8_t*>(block), *reinterpret_cast<std::size_t*>(raw));
  std::free(raw);
}

void operator delete[](void* block) noexcept { ::operator delete(block); }
void operator delete(void* block, std::size_t) noexcept { ::operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { ::operator delete(block); }
