/*
 * Implements the node key types on top of the shared hex and constant-time helpers, and adds a
 * compact byte form for the public key. Text is decoded in place, whereas the byte form is fully
 * checked before anything is stored.
 */
#include "types/key/node.h"

#include <algorithm>

#include "base/format.h"
#include "types/key/constant_time.h"
#include "types/key/hex.h"

namespace key {

namespace {

constexpr std::string_view kBinaryPrefix = "np";
// Two prefix bytes plus 32 key bytes.
constexpr size_t kBinarySize = 34;

}  // namespace

NodePublic NodePublic::FromRaw(const std::array<uint8_t, 32>& raw) {
  NodePublic k;
  k.k_ = raw;
  return k;
}

// Plain comparison will do here because a public key is not secret.
bool NodePublic::IsZero() const { return *this == NodePublic(); }

std::string NodePublic::String() const { return MarshalText(); }

std::string NodePublic::MarshalText() const { return hexKeyText(kNodePublicPrefix, k_); }

void NodePublic::AppendText(std::string& out) const { appendHexKey(out, kNodePublicPrefix, k_); }

base::Result<void> NodePublic::UnmarshalText(std::string_view text) { return parseHex(k_, text, kNodePublicPrefix); }

base::Bytes NodePublic::MarshalBinary() const {
  base::Bytes out;
  out.reserve(kBinarySize);
  out.insert(out.end(), kBinaryPrefix.begin(), kBinaryPrefix.end());
  out.insert(out.end(), k_.begin(), k_.end());
  return out;
}

base::Result<void> NodePublic::UnmarshalBinary(std::span<const uint8_t> data) {
  // The size test comes first so that std::equal never reads past a shorter input. Since the
  // prefix is judged before the full length, one byte gives the prefix error and a bare "np" gives
  // the length error.
  if (data.size() < kBinaryPrefix.size() || !std::equal(kBinaryPrefix.begin(), kBinaryPrefix.end(), data.begin())) {
    return base::Errorf("missing/incorrect type prefix %s", kBinaryPrefix);
  }
  if (data.size() != kBinarySize) {
    return base::Errorf("incorrect len for NodePublic (%d != %d)", data.size(), kBinarySize);
  }
  // Exactly 34 bytes are left at this point, so 32 are copied and k_ is filled completely.
  std::copy(data.begin() + kBinaryPrefix.size(), data.end(), k_.begin());
  return {};
}

NodePrivate NodePrivate::FromRaw(const std::array<uint8_t, 32>& raw) {
  NodePrivate k;
  k.k_ = raw;
  return k;
}

bool NodePrivate::IsZero() const { return constantTimeIsZero(k_); }

bool NodePrivate::Equal(const NodePrivate& other) const { return constantTimeEqual(k_, other.k_); }

std::string NodePrivate::MarshalText() const { return hexKeyText(kPrivateKeyPrefix, k_); }

void NodePrivate::AppendText(std::string& out) const { appendHexKey(out, kPrivateKeyPrefix, k_); }

base::Result<void> NodePrivate::UnmarshalText(std::string_view text) { return parseHex(k_, text, kPrivateKeyPrefix); }

}  // namespace key
