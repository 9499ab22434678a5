#pragma once

// Internal to the tpm2 package: the TPM 2.0 wire forms of the structures the
// commands carry, the command and response frames, and the authorisation
// areas.
//
// Every wire form has one marshal and one unmarshal function of the same
// shape:
//   Marshal<Type>(const T& value, std::span<uint8_t> buffer, size_t& offset)
//   Unmarshal<Type>(std::span<const uint8_t> buffer, size_t& offset, T& out)
// The value is written at, or read from, buffer[offset...] and `offset` moves
// past it. On failure `offset` and `out` are left as they were (buffer bytes
// past `offset` may have been written), and the error names the structure
// with the failure of the part inside it as its cause.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/encoding.h"
#include "base/format.h"
#include "base/result.h"
#include "base/wipe.h"
#include "crypto/sha256.h"
#include "feature/tpm/tpm2/tpm2.h"
#include "feature/tpm/tpm2/transport.h"

namespace tpm2 {

inline constexpr uint16_t TPM_ST_NO_SESSIONS = 0x8001;
inline constexpr uint16_t TPM_ST_SESSIONS = 0x8002;
inline constexpr uint16_t TPM_ST_CREATION = 0x8021;
inline constexpr uint16_t TPM_ST_HASHCHECK = 0x8024;

inline constexpr uint32_t TPM_CC_CreatePrimary = 0x00000131;
inline constexpr uint32_t TPM_CC_Create = 0x00000153;
inline constexpr uint32_t TPM_CC_Load = 0x00000157;
inline constexpr uint32_t TPM_CC_Sign = 0x0000015D;
inline constexpr uint32_t TPM_CC_Unseal = 0x0000015E;
inline constexpr uint32_t TPM_CC_FlushContext = 0x00000165;
inline constexpr uint32_t TPM_CC_StartAuthSession = 0x00000176;
inline constexpr uint32_t TPM_CC_GetCapability = 0x0000017A;

inline constexpr uint32_t TPM_RC_SUCCESS = 0x000;
inline constexpr uint32_t TPM_RC_YIELDED = 0x908;
inline constexpr uint32_t TPM_RC_TESTING = 0x90A;
inline constexpr uint32_t TPM_RC_RETRY = 0x922;

inline constexpr uint16_t TPM_ALG_HMAC = 0x0005;
inline constexpr uint16_t TPM_ALG_XOR = 0x000A;
inline constexpr uint16_t TPM_ALG_ECDAA = 0x001A;
inline constexpr uint8_t TPM_SE_HMAC = 0x00;
inline constexpr uint8_t kContinueSession = 0x01;

// Room for any command or response; TPMs and TBS use 4096 bytes.
inline constexpr size_t kMaxCommandSize = 4096;

// "0x%04x" and "0x%08x".
std::string Hex16(uint16_t v);
std::string Hex32(uint32_t v);

base::Result<void> MarshalUint8(uint8_t v, std::span<uint8_t> buffer, size_t& offset);
base::Result<void> UnmarshalUint8(std::span<const uint8_t> buffer, size_t& offset, uint8_t& out);
base::Result<void> MarshalUint16(uint16_t v, std::span<uint8_t> buffer, size_t& offset);
base::Result<void> UnmarshalUint16(std::span<const uint8_t> buffer, size_t& offset, uint16_t& out);
base::Result<void> MarshalUint32(uint32_t v, std::span<uint8_t> buffer, size_t& offset);
base::Result<void> UnmarshalUint32(std::span<const uint8_t> buffer, size_t& offset, uint32_t& out);

// Bytes written as they are, without a size.
base::Result<void> MarshalRaw(std::span<const uint8_t> v, std::span<uint8_t> buffer, size_t& offset);

// A TPM2B whose contents are plain bytes (TPM2B_DIGEST, _NONCE, _AUTH,
// _NAME, _DATA, _PRIVATE, _ECC_PARAMETER, _SENSITIVE_DATA, and the sized
// areas kept as bytes here): a 16-bit size, then the bytes.
base::Result<void> MarshalTPM2B(std::span<const uint8_t> v, std::span<uint8_t> buffer, size_t& offset);
base::Result<void> UnmarshalTPM2B(std::span<const uint8_t> buffer, size_t& offset, base::Bytes& out);

base::Result<void> MarshalTPMTSymDefObject(const SymDefObject& v, std::span<uint8_t> buffer, size_t& offset);
base::Result<void> UnmarshalTPMTSymDefObject(std::span<const uint8_t> buffer, size_t& offset, SymDefObject& out);
// TPMT_ECC_SCHEME and TPMT_SIG_SCHEME: a hash follows every scheme but
// TPM_ALG_NULL; TPM_ALG_ECDAA, which carries a count too, is refused.
base::Result<void> MarshalTPMTECCScheme(const Scheme& v, std::span<uint8_t> buffer, size_t& offset);
base::Result<void> UnmarshalTPMTECCScheme(std::span<const uint8_t> buffer, size_t& offset, Scheme& out);
base::Result<void> MarshalTPMTKDFScheme(const Scheme& v, std::span<uint8_t> buffer, size_t& offset);
base::Result<void> UnmarshalTPMTKDFScheme(std::span<const uint8_t> buffer, size_t& offset, Scheme& out);
// TPMT_KEYEDHASH_SCHEME: TPM_ALG_NULL or TPM_ALG_HMAC with its hash.
base::Result<void> MarshalTPMTKeyedHashScheme(const Scheme& v, std::span<uint8_t> buffer, size_t& offset);
base::Result<void> UnmarshalTPMTKeyedHashScheme(std::span<const uint8_t> buffer, size_t& offset, Scheme& out);

base::Result<void> MarshalTPMTPublic(const Public& v, std::span<uint8_t> buffer, size_t& offset);
base::Result<void> UnmarshalTPMTPublic(std::span<const uint8_t> buffer, size_t& offset, Public& out);
// TPM2B_PUBLIC around a TPMT_PUBLIC.
base::Result<void> MarshalTPM2BPublic(const Public& v, std::span<uint8_t> buffer, size_t& offset);

// TPM2B_SENSITIVE_CREATE with an empty userAuth and `data` as its data.
base::Result<void> MarshalTPM2BSensitiveCreate(std::span<const uint8_t> data, std::span<uint8_t> buffer,
                                               size_t& offset);

// TPMT_TK_HASHCHECK and TPMT_TK_CREATION.
struct Ticket {
  uint16_t tag = 0;
  uint32_t hierarchy = 0;
  base::Bytes digest;
};
base::Result<void> MarshalTPMTTk(const Ticket& v, std::span<uint8_t> buffer, size_t& offset);
base::Result<void> UnmarshalTPMTTk(std::span<const uint8_t> buffer, size_t& offset, Ticket& out);

// TPMT_SIGNATURE; only ECDSA with SHA-256 is accepted.
base::Result<void> UnmarshalTPMTSignature(std::span<const uint8_t> buffer, size_t& offset, ECDSASignature& out);

// TPMS_CAPABILITY_DATA for TPM_CAP_HANDLES and TPM_CAP_TPM_PROPERTIES; other
// capabilities are refused.
struct CapabilityData {
  uint32_t capability = 0;
  std::vector<uint32_t> handles;
  std::vector<TaggedProperty> properties;
};
base::Result<void> UnmarshalTPMSCapabilityData(std::span<const uint8_t> buffer, size_t& offset, CapabilityData& out);

struct AuthCommand {
  uint32_t sessionHandle = 0;
  base::Bytes nonce;
  uint8_t sessionAttributes = 0;
  base::Bytes hmac;
};
base::Result<void> MarshalTPMSAuthCommand(const AuthCommand& v, std::span<uint8_t> buffer, size_t& offset);

struct AuthResponse {
  base::Bytes nonce;
  uint8_t sessionAttributes = 0;
  base::Bytes hmac;
};
base::Result<void> UnmarshalTPMSAuthResponse(std::span<const uint8_t> buffer, size_t& offset, AuthResponse& out);

// The parameter areas of the responses, as the TPM returns them.
struct StartAuthSessionParameters {
  base::Bytes nonceTPM;
};
base::Result<void> UnmarshalStartAuthSessionParameters(std::span<const uint8_t> buffer, size_t& offset,
                                                       StartAuthSessionParameters& out);
struct CreatePrimaryParameters {
  base::Bytes outPublic;
  base::Bytes creationData;
  base::Bytes creationHash;
  Ticket creationTicket;
  base::Bytes name;
};
base::Result<void> UnmarshalCreatePrimaryParameters(std::span<const uint8_t> buffer, size_t& offset,
                                                    CreatePrimaryParameters& out);
struct CreateParameters {
  base::Bytes outPrivate;
  base::Bytes outPublic;
  base::Bytes creationData;
  base::Bytes creationHash;
  Ticket creationTicket;
};
base::Result<void> UnmarshalCreateParameters(std::span<const uint8_t> buffer, size_t& offset, CreateParameters& out);
struct LoadParameters {
  base::Bytes name;
};
base::Result<void> UnmarshalLoadParameters(std::span<const uint8_t> buffer, size_t& offset, LoadParameters& out);
// Holds the unsealed secret: wiped wherever it ends, a failed parse included.
struct UnsealParameters {
  base::Bytes outData;

  UnsealParameters() = default;
  UnsealParameters(UnsealParameters&&) = default;
  UnsealParameters& operator=(UnsealParameters&& other) noexcept {
    base::Wipe(outData);
    outData = std::move(other.outData);
    return *this;
  }
  ~UnsealParameters() { base::Wipe(outData); }
};
base::Result<void> UnmarshalUnsealParameters(std::span<const uint8_t> buffer, size_t& offset, UnsealParameters& out);
struct SignParameters {
  ECDSASignature signature;
};
base::Result<void> UnmarshalSignParameters(std::span<const uint8_t> buffer, size_t& offset, SignParameters& out);
struct GetCapabilityParameters {
  uint8_t moreData = 0;
  CapabilityData capabilityData;
};
base::Result<void> UnmarshalGetCapabilityParameters(std::span<const uint8_t> buffer, size_t& offset,
                                                    GetCapabilityParameters& out);

// Unmarshals the whole of `area` with `unmarshal`; bytes left over fail,
// with `what` naming the area.
template <typename T>
base::Result<T> UnmarshalExactly(std::span<const uint8_t> area,
                                 base::Result<void> (*unmarshal)(std::span<const uint8_t>, size_t&, T&),
                                 const char* what) {
  size_t offset = 0;
  T out{};
  TRY(unmarshal(area, offset, out));
  if (offset != area.size()) return base::Errorf("%s: %d bytes left over", what, area.size() - offset);
  return out;
}

// A response split into its parts. ParseResponse is strict: the header's size
// must equal the bytes received, the tag must be TPM_ST_SESSIONS exactly when
// the command carried `authCount` authorisations, parameterSize must fit, and
// the areas must fill the response exactly. A response code other than
// TPM_RC_SUCCESS becomes an error carrying ResponseCodeError.
struct Response {
  uint32_t responseCode = 0;
  std::vector<uint32_t> handles;
  std::span<const uint8_t> parameters;  // within the parsed bytes
  std::vector<AuthResponse> auths;
};
base::Result<Response> ParseResponse(std::span<const uint8_t> bytes, size_t handleCount, size_t authCount);

// The error of a TPM response code.
base::Error ResponseCodeErrorFor(uint32_t code);

// A command handle with the TPM name that goes into cpHash.
struct CommandHandle {
  uint32_t handle = 0;
  base::Bytes name;
};
// A permanent handle's name is the handle itself.
CommandHandle PermanentHandle(uint32_t handle);

struct Command {
  uint32_t code = 0;
  std::vector<CommandHandle> handles;
  // Authorises handles[0] when present.
  std::optional<Authorization> auth;
  base::Bytes parameters;
  size_t responseHandles = 0;
};

struct Reply {
  std::vector<uint32_t> handles;
  base::Bytes parameters;
};

// Sends `command`, resubmitting it while the TPM answers TPM_RC_RETRY,
// TPM_RC_YIELDED or TPM_RC_TESTING (up to kMaxResubmissions times). An HMAC
// session is started for it and ends with it. If the response is not
// usable after the TPM loaded objects, their handles are flushed.
inline constexpr int kMaxResubmissions = 5;
base::Result<Reply> Execute(Transport& tpm, const Command& command);

// Marshals parameters into a fresh buffer with `fill`, which calls the
// Marshal functions on the buffer and offset it is given.
template <typename Fill>
base::Result<base::Bytes> MarshalParameters(Fill fill) {
  base::Bytes buffer(kMaxCommandSize);
  // Left holding what a failed fill wrote; a returned buffer has moved out.
  base::ScopedWipe wipeBuffer(buffer);
  size_t offset = 0;
  TRY(fill(std::span<uint8_t>(buffer), offset));
  buffer.resize(offset);
  return buffer;
}

// cpHash and rpHash of a command with one authorisation.
crypto::SHA256Digest CommandParameterHash(uint32_t code, std::span<const CommandHandle> handles,
                                          std::span<const uint8_t> parameters);
crypto::SHA256Digest ResponseParameterHash(uint32_t code, std::span<const uint8_t> parameters);

// The authorisation of one command: its TPMS_AUTH_COMMAND, and the check of
// the TPMS_AUTH_RESPONSE that comes back. With an HMAC session, Begin starts
// the session, and End lets it go: the TPM drops it after running the
// command, and otherwise it is flushed.
class SessionAuth {
 public:
  static base::Result<SessionAuth> Begin(Transport& tpm, Authorization auth);
  SessionAuth(SessionAuth&& other) noexcept;
  SessionAuth& operator=(SessionAuth&&) = delete;
  // Ends with the session flushed if End was not called.
  ~SessionAuth();

  // Draws a fresh nonceCaller for the HMAC session.
  base::Result<void> MarshalCommand(uint32_t code, std::span<const CommandHandle> handles,
                                    std::span<const uint8_t> parameters, std::span<uint8_t> buffer, size_t& offset);
  // Checks the response HMAC in constant time.
  base::Result<void> CheckResponse(uint32_t code, std::span<const uint8_t> parameters, const AuthResponse& auth) const;
  // `tpmRanCommand`: the TPM answered TPM_RC_SUCCESS, so it dropped the
  // session itself.
  void End(bool tpmRanCommand);

 private:
  SessionAuth(Transport& tpm, HMACSession* session) : tpm_(&tpm), session_(session) {}

  Transport* tpm_;
  HMACSession* session_;
  std::array<uint8_t, 32> nonceCaller_{};
};

}  // namespace tpm2
