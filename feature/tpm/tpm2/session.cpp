#include <array>

#include "base/format.h"
#include "crypto/hmac.h"
#include "crypto/random.h"
#include "crypto/sha256.h"
#include "feature/tpm/tpm2/marshal_internal.h"
#include "feature/tpm/tpm2/tpm2.h"

namespace tpm2 {

using base::Bytes;
using base::Result;

namespace {

// With continueSession clear the TPM ends the session after its command.
constexpr uint8_t kHMACSessionAttributes = 0x00;

// The HMAC key is sessionKey || authValue. An unbound, unsalted session has
// an empty sessionKey, and the objects used here have an empty authValue.
constexpr std::span<const uint8_t> kHMACKey{};

std::array<uint8_t, 4> bigEndian32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// Lengths are not secret; the bytes are compared without an early exit.
bool constantTimeEqual(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return false;
  uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

struct startedSession {
  uint32_t handle = 0;
  Bytes nonceTPM;
};

// TPM2_StartAuthSession: unsalted (tpmKey TPM_RH_NULL), unbound (bind
// TPM_RH_NULL), HMAC, no parameter encryption, SHA-256.
Result<startedSession> startAuthSession(Transport& tpm) {
  std::array<uint8_t, 32> nonceCaller;
  crypto::RandomBytes(nonceCaller);
  Command command{.code = TPM_CC_StartAuthSession,
                  .handles = {PermanentHandle(TPM_RH_NULL), PermanentHandle(TPM_RH_NULL)},
                  .responseHandles = 1};
  command.parameters = TRY(MarshalParameters([&](std::span<uint8_t> b, size_t& at) -> Result<void> {
    TRY(MarshalTPM2B(nonceCaller, b, at));
    TRY(MarshalTPM2B({}, b, at));  // encryptedSalt
    TRY(MarshalUint8(TPM_SE_HMAC, b, at));
    TRY(MarshalUint16(TPM_ALG_NULL, b, at));  // symmetric: TPMT_SYM_DEF without details
    return MarshalUint16(TPM_ALG_SHA256, b, at);
  }));
  Reply reply = TRY(Execute(tpm, command));
  auto parameters = UnmarshalExactly<StartAuthSessionParameters>(reply.parameters, UnmarshalStartAuthSessionParameters,
                                                                 "TPM2_StartAuthSession response");
  if (!parameters) {
    (void)FlushContext(tpm, reply.handles[0]);
    return std::move(parameters).error();
  }
  return startedSession{reply.handles[0], std::move(parameters->nonceTPM)};
}

}  // namespace

HMACSession::HMACSession(Transport& tpm) : tpm_(&tpm) {}

HMACSession::~HMACSession() {
  if (handle_.has_value()) (void)FlushContext(*tpm_, *handle_);
}

crypto::SHA256Digest CommandParameterHash(uint32_t code, std::span<const CommandHandle> handles,
                                          std::span<const uint8_t> parameters) {
  crypto::SHA256Hasher hasher;
  hasher.Update(bigEndian32(code));
  for (const CommandHandle& h : handles) hasher.Update(h.name);
  hasher.Update(parameters);
  return hasher.Finish();
}

crypto::SHA256Digest ResponseParameterHash(uint32_t code, std::span<const uint8_t> parameters) {
  crypto::SHA256Hasher hasher;
  hasher.Update(bigEndian32(TPM_RC_SUCCESS));
  hasher.Update(bigEndian32(code));
  hasher.Update(parameters);
  return hasher.Finish();
}

Result<SessionAuth> SessionAuth::Begin(Transport& tpm, Authorization auth) {
  HMACSession* session = auth.Session();
  if (session != nullptr && !session->handle_.has_value()) {
    startedSession started = TRY(startAuthSession(tpm));
    session->handle_ = started.handle;
    session->nonceTPM_ = std::move(started.nonceTPM);
  }
  return SessionAuth(tpm, session);
}

SessionAuth::SessionAuth(SessionAuth&& other) noexcept
    : tpm_(other.tpm_), session_(other.session_), nonceCaller_(other.nonceCaller_) {
  other.session_ = nullptr;
}

SessionAuth::~SessionAuth() { End(/*tpmRanCommand=*/false); }

Result<void> SessionAuth::MarshalCommand(uint32_t code, std::span<const CommandHandle> handles,
                                         std::span<const uint8_t> parameters, std::span<uint8_t> buffer,
                                         size_t& offset) {
  if (session_ == nullptr) {
    return MarshalTPMSAuthCommand({TPM_RS_PW, {}, kContinueSession, {}}, buffer, offset);
  }
  if (!session_->handle_.has_value()) return base::Error("HMAC session is not started");
  crypto::RandomBytes(nonceCaller_);
  crypto::SHA256Digest cpHash = CommandParameterHash(code, handles, parameters);
  const uint8_t attributes = kHMACSessionAttributes;
  crypto::SHA256Digest hmac =
      crypto::HMACSHA256(kHMACKey, {cpHash, nonceCaller_, session_->nonceTPM_, {&attributes, 1}});
  AuthCommand area{*session_->handle_, Bytes(nonceCaller_.begin(), nonceCaller_.end()), attributes,
                   Bytes(hmac.begin(), hmac.end())};
  return MarshalTPMSAuthCommand(area, buffer, offset);
}

Result<void> SessionAuth::CheckResponse(uint32_t code, std::span<const uint8_t> parameters,
                                        const AuthResponse& auth) const {
  // A password authorisation has nothing to check.
  if (session_ == nullptr) return {};
  crypto::SHA256Digest rpHash = ResponseParameterHash(code, parameters);
  crypto::SHA256Digest expected =
      crypto::HMACSHA256(kHMACKey, {rpHash, auth.nonce, nonceCaller_, {&auth.sessionAttributes, 1}});
  if (!constantTimeEqual(expected, auth.hmac)) return base::Error("TPM response HMAC does not match");
  return {};
}

void SessionAuth::End(bool tpmRanCommand) {
  if (session_ == nullptr || !session_->handle_.has_value()) return;
  if (!tpmRanCommand) (void)FlushContext(*tpm_, *session_->handle_);
  session_->handle_.reset();
  session_->nonceTPM_.clear();
}

}  // namespace tpm2
