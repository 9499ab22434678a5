#include "feature/tpm/tpm.h"

#include <algorithm>
#include <utility>

#include "base/format.h"
#include "base/wipe.h"
#include "crypto/random.h"
#include "crypto/secretbox.h"

namespace tpm {

namespace {

constexpr size_t kDataKeySize = 32;

}  // namespace

base::Result<std::unique_ptr<tpm2::Transport>> open() { return tpm2::OpenTransport(); }

const tpm2::Public& srkTemplate() { return tpm2::StorageRootKeyTemplate(); }

const tpm2::Public& sealedObjectTemplate() {
  static const tpm2::Public sealed = [] {
    tpm2::Public p;
    p.type = tpm2::TPM_ALG_KEYEDHASH;
    p.nameAlg = tpm2::TPM_ALG_SHA256;
    p.objectAttributes = tpm2::kFixedTPM | tpm2::kFixedParent | tpm2::kUserWithAuth | tpm2::kNoDA;
    p.scheme = {tpm2::TPM_ALG_NULL, 0};
    return p;
  }();
  return sealed;
}

base::Result<void> withSRK(const base::Logf& logf, tpm2::Transport& tpm, const SRKAction& action) {
  auto srk = tpm2::CreatePrimary(tpm, tpm2::TPM_RH_OWNER, srkTemplate());
  if (!srk) return base::Errorf("tpm2.CreatePrimary: %w", srk.error());
  base::Result<void> result;
  {
    tpm2::HMACSession session(tpm);
    result = action(*srk, session);
  }
  if (auto flushed = tpm2::FlushContext(tpm, srk->handle); !flushed) {
    logf(base::Format("tpm2.FlushContext: failed to flush SRK handle: %v", flushed.error()));
  }
  return result;
}

base::Result<tpmSealedData> tpmSeal(const base::Logf& logf, std::span<const uint8_t> secret) {
  auto tpm = open();
  if (!tpm) return base::Errorf("opening TPM: %w", tpm.error());
  tpmSealedData sealed;
  TRY(withSRK(logf, **tpm, [&](const tpm2::NamedHandle& srk, tpm2::HMACSession& session) -> base::Result<void> {
    auto created = tpm2::Create(**tpm, srk, tpm2::Authorization::HMAC(session), secret, sealedObjectTemplate());
    if (!created) return base::Errorf("tpm2.Create: %w", created.error());
    sealed.Private = std::move(created->outPrivate);
    sealed.Public = std::move(created->outPublic);
    return {};
  }));
  return sealed;
}

base::Result<base::Bytes> tpmUnseal(const base::Logf& logf, const tpmSealedData& sealed) {
  auto tpm = open();
  if (!tpm) return base::Errorf("opening TPM: %w", tpm.error());
  base::Bytes secret;
  TRY(withSRK(logf, **tpm, [&](const tpm2::NamedHandle& srk, tpm2::HMACSession& session) -> base::Result<void> {
    auto loaded = tpm2::Load(**tpm, srk, tpm2::Authorization::HMAC(session), sealed.Private, sealed.Public);
    if (!loaded) return base::Errorf("tpm2.Load: %w", loaded.error());
    auto unsealed = tpm2::Unseal(**tpm, *loaded, tpm2::Authorization::Password());
    // The process's own log, not the caller's: a loaded object left behind
    // fills the TPM's few slots, and that must show even when the caller
    // discards its log.
    if (auto flushed = tpm2::FlushContext(**tpm, loaded->handle); !flushed) {
      base::StdLog(base::Format("tpm2.FlushContext: failed to flush loaded sealed blob handle: %v", flushed.error()));
    }
    if (!unsealed) return base::Errorf("tpm2.Unseal: %w", unsealed.error());
    secret = std::move(*unsealed);
    return {};
  }));
  return secret;
}

base::Result<encryptedData> seal(const base::Logf& logf, std::span<const uint8_t, 32> key,
                                 std::span<const uint8_t> plaintext) {
  std::array<uint8_t, crypto::kSecretboxNonceSize> nonce;
  crypto::RandomBytes(nonce);
  base::Bytes box = crypto::SecretboxSeal(plaintext, nonce, key);
  auto sealedKey = tpmSeal(logf, key);
  if (!sealedKey) return base::Errorf("failed to seal encryption key to TPM: %w", sealedKey.error());
  return encryptedData{std::move(*sealedKey), base::Bytes(nonce.begin(), nonce.end()), std::move(box)};
}

base::Result<decryptedData> unseal(const base::Logf& logf, const tpmSealedData& sealedKey,
                                   std::span<const uint8_t> nonce, std::span<const uint8_t> box) {
  if (nonce.size() != crypto::kSecretboxNonceSize) {
    return base::Errorf("nonce should be 24 bytes long, got %d", nonce.size());
  }
  auto unsealedKey = tpmUnseal(logf, sealedKey);
  if (!unsealedKey) return base::Errorf("failed to unseal encryption key with TPM: %w", unsealedKey.error());
  if (unsealedKey->size() != kDataKeySize) {
    size_t got = unsealedKey->size();
    base::Wipe(*unsealedKey);
    return base::Errorf("unsealed key should be 32 bytes long, got %d", got);
  }
  decryptedData out;
  std::copy(unsealedKey->begin(), unsealedKey->end(), out.Key.begin());
  base::Wipe(*unsealedKey);
  auto plaintext = crypto::SecretboxOpen(box, nonce.first<crypto::kSecretboxNonceSize>(), out.Key);
  if (!plaintext) {
    base::Wipe(out.Key);
    return base::Error("failed to unseal data");
  }
  out.Data = std::move(*plaintext);
  return out;
}

}  // namespace tpm
