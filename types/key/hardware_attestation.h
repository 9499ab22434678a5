#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/encoding.h"
#include "base/error.h"
#include "base/result.h"

namespace key {

// An ECDSA public key on NIST P-256: the affine coordinates as 32-byte
// unsigned big-endian integers.
struct ECDSAP256PublicKey {
  std::array<uint8_t, 32> x{};
  std::array<uint8_t, 32> y{};

  friend bool operator==(const ECDSAP256PublicKey&, const ECDSAP256PublicKey&) = default;
};

// The hash a digest handed to Sign was made with.
enum class HashAlgorithm { kSHA256, kSHA384, kSHA512 };

// "SHA-256", "SHA-384" or "SHA-512".
std::string_view HashName(HashAlgorithm hash);

// A hardware-backed signing key whose private part never leaves the device.
// Records hold it as std::shared_ptr<HardwareAttestationKey>; a null pointer
// means no key. Sign draws any randomness it needs from the device itself or
// from crypto::RandomBytes, so it takes no random source.
class HardwareAttestationKey {
 public:
  virtual ~HardwareAttestationKey() = default;

  virtual std::shared_ptr<HardwareAttestationKey> Clone() const = 0;
  // Releases the device resources; the key is not used afterwards.
  virtual base::Result<void> Close() = 0;
  // True when the object holds no usable key.
  virtual bool IsZero() const = 0;
  virtual base::Result<std::string> MarshalJSON() const = 0;
  // None while no key is loaded.
  virtual std::optional<ECDSAP256PublicKey> Public() const = 0;
  // Signs `digest`, a hash of kind `hash`; gives a DER-encoded signature.
  virtual base::Result<base::Bytes> Sign(std::span<const uint8_t> digest, HashAlgorithm hash) = 0;
  virtual base::Result<void> UnmarshalJSON(std::string_view json) = 0;
};

// Makes an empty key object of the platform's kind, to be filled by UnmarshalJSON.
using EmptyHardwareAttestationKeyFn = std::function<std::shared_ptr<HardwareAttestationKey>()>;
// Makes a new key in the hardware.
using CreateHardwareAttestationKeyFn = std::function<base::Result<std::shared_ptr<HardwareAttestationKey>>()>;

// Installs the platform's constructors; called once at start-up, before any
// concurrent use. A second registration of either slot stops the process.
void RegisterHardwareAttestationKeyFns(EmptyHardwareAttestationKeyFn emptyFn, CreateHardwareAttestationKeyFn createFn);

// An empty key of the platform's kind, or null when no platform registered one.
std::shared_ptr<HardwareAttestationKey> NewEmptyHardwareAttestationKey();

// A new key made in the hardware, or ErrKeyTypeNotSupported when no platform
// registered a constructor.
base::Result<std::shared_ptr<HardwareAttestationKey>> NewHardwareAttestationKey();

// "key type not supported on this platform".
extern const base::ErrorIdentity kErrKeyTypeNotSupported;
base::Error ErrKeyTypeNotSupported();

}  // namespace key
