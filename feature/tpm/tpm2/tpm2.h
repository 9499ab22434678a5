#pragma once

// The TPM 2.0 commands this system sends, with the structures they carry.
// Every command goes out in one Send; a response with TPM_RC_RETRY,
// TPM_RC_YIELDED or TPM_RC_TESTING is resubmitted a few times, and any other
// error code comes back as an error carrying ResponseCodeError.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/encoding.h"
#include "base/error.h"
#include "base/result.h"
#include "feature/tpm/tpm2/transport.h"

namespace tpm2 {

// Constant names follow the TCG's.
inline constexpr uint16_t TPM_ALG_RSA = 0x0001;
inline constexpr uint16_t TPM_ALG_AES = 0x0006;
inline constexpr uint16_t TPM_ALG_KEYEDHASH = 0x0008;
inline constexpr uint16_t TPM_ALG_SHA256 = 0x000B;
inline constexpr uint16_t TPM_ALG_NULL = 0x0010;
inline constexpr uint16_t TPM_ALG_ECDSA = 0x0018;
inline constexpr uint16_t TPM_ALG_ECC = 0x0023;
inline constexpr uint16_t TPM_ALG_CFB = 0x0043;
inline constexpr uint16_t TPM_ECC_NIST_P256 = 0x0003;

inline constexpr uint32_t TPM_RH_OWNER = 0x40000001;
inline constexpr uint32_t TPM_RH_NULL = 0x40000007;
inline constexpr uint32_t TPM_RS_PW = 0x40000009;
inline constexpr uint32_t TPM_HT_TRANSIENT_FIRST = 0x80000000;
inline constexpr uint32_t TPM_HT_LOADED_SESSION_FIRST = 0x02000000;

inline constexpr uint32_t TPM_CAP_HANDLES = 0x00000001;
inline constexpr uint32_t TPM_CAP_TPM_PROPERTIES = 0x00000006;

// objectAttributes bits.
inline constexpr uint32_t kFixedTPM = 1u << 1;
inline constexpr uint32_t kFixedParent = 1u << 4;
inline constexpr uint32_t kSensitiveDataOrigin = 1u << 5;
inline constexpr uint32_t kUserWithAuth = 1u << 6;
inline constexpr uint32_t kAdminWithPolicy = 1u << 7;
inline constexpr uint32_t kNoDA = 1u << 10;
inline constexpr uint32_t kRestricted = 1u << 16;
inline constexpr uint32_t kDecrypt = 1u << 17;
inline constexpr uint32_t kSign = 1u << 18;

// A TPM error response. The error's message names the code in hexadecimal.
struct ResponseCodeError : base::ErrorDetail {
  explicit ResponseCodeError(uint32_t c) : code(c) {}
  uint32_t code;
};
extern const base::ErrorIdentity kErrResponseCode;

// TPMT_SYM_DEF_OBJECT; keyBits and mode are on the wire only when the
// algorithm is not TPM_ALG_NULL.
struct SymDefObject {
  uint16_t algorithm = TPM_ALG_NULL;
  uint16_t keyBits = 0;
  uint16_t mode = 0;
  friend bool operator==(const SymDefObject&, const SymDefObject&) = default;
};

// A scheme selector with its hash; the hash is on the wire only when the
// scheme is not TPM_ALG_NULL.
struct Scheme {
  uint16_t scheme = TPM_ALG_NULL;
  uint16_t hashAlg = 0;
  friend bool operator==(const Scheme&, const Scheme&) = default;
};

// TPMT_PUBLIC for the two object types used here, TPM_ALG_ECC and
// TPM_ALG_KEYEDHASH; other types fail to marshal and to unmarshal.
struct Public {
  uint16_t type = TPM_ALG_NULL;
  uint16_t nameAlg = TPM_ALG_SHA256;
  uint32_t objectAttributes = 0;
  base::Bytes authPolicy;
  // ECC parameters.
  SymDefObject symmetric;
  Scheme scheme;  // ECC: the signing scheme; KEYEDHASH: HMAC only (XOR is refused).
  uint16_t curveID = 0;
  Scheme kdf;
  // unique: ECC point (x, y), or the KEYEDHASH digest in eccX.
  base::Bytes uniqueX;
  base::Bytes uniqueY;
  friend bool operator==(const Public&, const Public&) = default;
};

// The TPMT_PUBLIC wire form (without a TPM2B size).
base::Bytes MarshalPublic(const Public& pub);
// Parses a TPMT_PUBLIC that must fill `wire` exactly.
base::Result<Public> UnmarshalPublic(std::span<const uint8_t> wire);

// The standard ECC P-256 storage root key template (TCG provisioning
// guidance): restricted decryption key, AES-128-CFB, all-zero unique point.
// TPM2_CreatePrimary derives the same key from it for as long as the owner
// hierarchy keeps its seed.
const Public& StorageRootKeyTemplate();

// A loaded object's handle and its TPM name.
struct NamedHandle {
  uint32_t handle = 0;
  base::Bytes name;
};

// An unsalted, unbound HMAC session (SHA-256, 32-byte nonces) for objects
// whose authorisation value is empty. It starts, with TPM2_StartAuthSession,
// when a command first uses it and serves that one command: the command asks
// the TPM not to keep it. If that command fails, the session is flushed. A
// later use starts a new session. Command and response HMACs are computed and
// the response HMAC is checked.
class HMACSession {
 public:
  explicit HMACSession(Transport& tpm);
  ~HMACSession();
  HMACSession(const HMACSession&) = delete;
  HMACSession& operator=(const HMACSession&) = delete;

 private:
  friend class Authorization;
  friend class SessionAuth;
  Transport* tpm_;
  std::optional<uint32_t> handle_;
  base::Bytes nonceTPM_;
};

// How a command authorises its one authorised handle: an empty password
// (TPM_RS_PW) or an HMAC session.
class Authorization {
 public:
  static Authorization Password() { return Authorization(nullptr); }
  static Authorization HMAC(HMACSession& session) { return Authorization(&session); }
  HMACSession* Session() const { return session_; }

 private:
  explicit Authorization(HMACSession* s) : session_(s) {}
  HMACSession* session_;
};

// TPM2_CreatePrimary with an empty hierarchy password, no sensitive data, no
// outside information and no PCR selection.
base::Result<NamedHandle> CreatePrimary(Transport& tpm, uint32_t hierarchy, const Public& inPublic);

// The two areas TPM2_Create returns, each without its TPM2B size.
struct CreateResult {
  base::Bytes outPrivate;
  base::Bytes outPublic;
};

// TPM2_Create under `parent`: sensitive data `data` (may be empty) with an
// empty user authorisation, no outside information, no PCR selection.
base::Result<CreateResult> Create(Transport& tpm, const NamedHandle& parent, Authorization auth,
                                  std::span<const uint8_t> data, const Public& inPublic);

// TPM2_Load of the two areas (each without its TPM2B size) under `parent`.
base::Result<NamedHandle> Load(Transport& tpm, const NamedHandle& parent, Authorization auth,
                               std::span<const uint8_t> inPrivate, std::span<const uint8_t> inPublic);

// TPM2_Unseal of a loaded sealed object.
base::Result<base::Bytes> Unseal(Transport& tpm, const NamedHandle& item, Authorization auth);

// An ECDSA signature's integers, unsigned big-endian as the TPM gives them.
struct ECDSASignature {
  base::Bytes r;
  base::Bytes s;
};

// TPM2_Sign of `digest` with scheme ECDSA/SHA-256 and a null hash-check
// ticket. A signature of another algorithm is an error.
base::Result<ECDSASignature> SignECDSASHA256(Transport& tpm, const NamedHandle& key, Authorization auth,
                                             std::span<const uint8_t> digest);

// TPM2_FlushContext.
base::Result<void> FlushContext(Transport& tpm, uint32_t handle);

struct TaggedProperty {
  uint32_t property = 0;
  uint32_t value = 0;
};

// TPM2_GetCapability(TPM_CAP_TPM_PROPERTIES, property, count): the properties
// returned, possibly none.
base::Result<std::vector<TaggedProperty>> GetTPMProperties(Transport& tpm, uint32_t property, uint32_t count);

// TPM2_GetCapability(TPM_CAP_HANDLES, first, count): the handles returned.
base::Result<std::vector<uint32_t>> GetHandles(Transport& tpm, uint32_t first, uint32_t count);

}  // namespace tpm2
