#include "feature/tpm/attestation.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/format.h"
#include "base/log.h"
#include "feature/tpm/tpm.h"
#include "feature/tpm/tpm2/tpm2.h"
#include "json/json.h"

namespace tpm {

namespace {

// An ECDSA P-256 signing key that is neither restricted nor a decryption key,
// so TPM2_Sign takes any digest with a null ticket.
const tpm2::Public& attestationKeyTemplate() {
  static const tpm2::Public tmpl = [] {
    tpm2::Public p;
    p.type = tpm2::TPM_ALG_ECC;
    p.nameAlg = tpm2::TPM_ALG_SHA256;
    p.objectAttributes = tpm2::kFixedTPM | tpm2::kFixedParent | tpm2::kSensitiveDataOrigin | tpm2::kUserWithAuth |
                         tpm2::kAdminWithPolicy | tpm2::kNoDA | tpm2::kSign;
    p.symmetric = {tpm2::TPM_ALG_NULL, 0, 0};
    p.scheme = {tpm2::TPM_ALG_ECDSA, tpm2::TPM_ALG_SHA256};
    p.curveID = tpm2::TPM_ECC_NIST_P256;
    p.kdf = {tpm2::TPM_ALG_NULL, 0};
    return p;
  }();
  return tmpl;
}

// The key's JSON form.
struct attestationKeySerialized {
  base::Bytes TPMPrivate;
  base::Bytes TPMPublic;

  static const json::FieldTable<attestationKeySerialized>& JSONFields() {
    static const json::FieldTable<attestationKeySerialized> table(
        "tpm.attestationKeySerialized", {
                                            json::Field<&attestationKeySerialized::TPMPrivate>("tpmPrivate"),
                                            json::Field<&attestationKeySerialized::TPMPublic>("tpmPublic"),
                                        });
    return table;
  }
};

// A coordinate of at most 32 bytes, widened to 32 with leading zeros.
base::Result<std::array<uint8_t, 32>> p256Coordinate(const base::Bytes& c) {
  std::array<uint8_t, 32> out{};
  if (c.empty() || c.size() > out.size()) {
    return base::Errorf("attestation key public point has a coordinate of %d bytes", c.size());
  }
  std::copy(c.begin(), c.end(), out.end() - static_cast<std::ptrdiff_t>(c.size()));
  return out;
}

// The ECDSA P-256 public key an ECC public area carries in its unique field.
base::Result<key::ECDSAP256PublicKey> ecdsaPublicKey(const tpm2::Public& pub) {
  if (pub.type != tpm2::TPM_ALG_ECC) {
    return base::Errorf("attestation key public area has type %d, not ECC", pub.type);
  }
  if (pub.curveID != tpm2::TPM_ECC_NIST_P256) {
    return base::Errorf("attestation key public area has curve %d, not NIST P-256", pub.curveID);
  }
  key::ECDSAP256PublicKey out;
  out.x = TRY(p256Coordinate(pub.uniqueX));
  out.y = TRY(p256Coordinate(pub.uniqueY));
  return out;
}

void appendDERLength(base::Bytes& out, size_t len) {
  if (len < 0x80) {
    out.push_back(static_cast<uint8_t>(len));
    return;
  }
  uint8_t digits[sizeof(size_t)];
  size_t n = 0;
  for (; len != 0; len >>= 8) digits[n++] = static_cast<uint8_t>(len);
  out.push_back(static_cast<uint8_t>(0x80 | n));
  while (n > 0) out.push_back(digits[--n]);
}

// Appends one DER INTEGER of the unsigned big-endian `value`.
base::Result<void> addASN1IntBytes(base::Bytes& out, std::span<const uint8_t> value) {
  while (!value.empty() && value.front() == 0) value = value.subspan(1);
  if (value.empty()) return base::Error("invalid integer");
  bool pad = (value.front() & 0x80) != 0;
  out.push_back(0x02);
  appendDERLength(out, value.size() + (pad ? 1 : 0));
  if (pad) out.push_back(0x00);
  out.insert(out.end(), value.begin(), value.end());
  return {};
}

// The TPM attestation key: the two blobs TPM2_Create gave, and while loaded the
// connection, the object's handle and its public key.
class attestationKey final : public key::HardwareAttestationKey {
 public:
  attestationKey() = default;
  attestationKey(const attestationKey&) = delete;
  attestationKey& operator=(const attestationKey&) = delete;

  // A key dropped without Close still gives its object back to the TPM, as
  // Close would; errors have nowhere to go here.
  ~attestationKey() override { releaseTPM(); }

  // A copy of the blobs, not loaded: it never shares the TPM handle or the
  // connection, so closing either key cannot pull the object from under the
  // other. Decoding the copy's JSON form loads it again when needed.
  std::shared_ptr<key::HardwareAttestationKey> Clone() const override {
    auto clone = std::make_shared<attestationKey>();
    clone->tpmPrivate = tpmPrivate;
    clone->tpmPublicBytes = tpmPublicBytes;
    clone->tpmPublic = tpmPublic;
    return clone;
  }

  base::Result<void> Close() override {
    std::lock_guard lock(tpmMu);
    std::optional<base::Error> flushErr;
    std::optional<base::Error> closeErr;
    if (handle && tpm) {
      auto flushed = tpm2::FlushContext(*tpm, handle->handle);
      if (!flushed) flushErr = flushed.error();
    }
    if (tpm) {
      auto closed = tpm->Close();
      if (!closed) closeErr = closed.error();
    }
    // Forgotten so that the destructor does not flush a second time.
    handle.reset();
    tpm.reset();
    if (flushErr && closeErr) {
      return base::Error::Wrap(flushErr->Message() + "\n" + closeErr->Message(), *flushErr);
    }
    if (flushErr) return *flushErr;
    if (closeErr) return *closeErr;
    return {};
  }

  bool IsZero() const override {
    std::lock_guard lock(tpmMu);
    return !loaded();
  }

  base::Result<std::string> MarshalJSON() const override {
    if (tpmPrivate.empty() || tpmPublicBytes.empty()) return std::string("null");
    return json::Marshal(attestationKeySerialized{tpmPrivate, tpmPublicBytes});
  }

  std::optional<key::ECDSAP256PublicKey> Public() const override { return pub; }

  base::Result<base::Bytes> Sign(std::span<const uint8_t> digest, key::HashAlgorithm hash) override {
    std::lock_guard lock(tpmMu);
    if (!loaded()) return base::Error("tpm2 attestation key is not loaded during Sign");
    if (hash != key::HashAlgorithm::kSHA256) {
      return base::Errorf("tpm2 key is restricted to SHA256, have %q", key::HashName(hash));
    }
    auto sig = tpm2::SignECDSASHA256(*tpm, *handle, tpm2::Authorization::Password(), digest);
    if (!sig) return base::Errorf("tpm2.Sign: %w", sig.error());
    return encodeSignature(sig->r, sig->s);
  }

  base::Result<void> UnmarshalJSON(std::string_view data) override {
    attestationKeySerialized aks;
    TRY(json::Unmarshal(data, aks));
    tpmPrivate = std::move(aks.TPMPrivate);
    tpmPublicBytes = std::move(aks.TPMPublic);
    tpmPublic.reset();

    std::lock_guard lock(tpmMu);
    // A second decode replaces the key: the old object leaves the TPM, so
    // load starts from nothing instead of finding a stale handle.
    releaseTPM();
    auto opened = open();
    if (!opened) return key::ErrKeyTypeNotSupported();
    tpm = std::move(*opened);
    auto loadedOK = load();
    if (!loadedOK) {
      (void)tpm->Close();
      tpm.reset();
    }
    return loadedOK;
  }

  // A new key made in the TPM and loaded through a connection of its own.
  static base::Result<std::shared_ptr<key::HardwareAttestationKey>> create() {
    auto opened = open();
    if (!opened) return key::ErrKeyTypeNotSupported();
    auto ak = std::make_shared<attestationKey>();
    ak->tpm = std::move(*opened);
    // On failure the key's destructor closes the connection.
    TRY(withSRK(base::StdLog, *ak->tpm, [&](const tpm2::NamedHandle& srk, tpm2::HMACSession&) -> base::Result<void> {
      auto created = tpm2::Create(*ak->tpm, srk, tpm2::Authorization::Password(), {}, attestationKeyTemplate());
      if (!created) return base::Errorf("tpm2.Create: %w", created.error());
      ak->tpmPrivate = std::move(created->outPrivate);
      ak->tpmPublicBytes = std::move(created->outPublic);
      return {};
    }));
    TRY(ak->load());
    return std::shared_ptr<key::HardwareAttestationKey>(std::move(ak));
  }

 private:
  bool loaded() const { return tpm && handle && pub; }

  // Loads the blobs under the storage root key through `tpm`. Runs under
  // tpmMu, or before the key is shared.
  base::Result<void> load() {
    if (loaded()) return {};
    if (tpmPrivate.empty() || tpmPublicBytes.empty()) {
      return base::Error("attestationKey.load called without tpmPrivate or tpmPublic");
    }
    TRY(withSRK(base::StdLog, *tpm, [&](const tpm2::NamedHandle& srk, tpm2::HMACSession&) -> base::Result<void> {
      auto loadedHandle = tpm2::Load(*tpm, srk, tpm2::Authorization::Password(), tpmPrivate, tpmPublicBytes);
      if (!loadedHandle) return base::Errorf("tpm2.Load: %w", loadedHandle.error());
      handle = std::move(*loadedHandle);
      return {};
    }));
    auto publicKey = parsedPublicKey();
    if (!publicKey) {
      // The object is of no use without its public key; it must not stay
      // loaded behind a key that counts as empty.
      (void)tpm2::FlushContext(*tpm, handle->handle);
      handle.reset();
      return publicKey.error();
    }
    pub = *publicKey;
    return {};
  }

  base::Result<key::ECDSAP256PublicKey> parsedPublicKey() {
    if (!tpmPublic) tpmPublic = TRY(tpm2::UnmarshalPublic(tpmPublicBytes));
    return ecdsaPublicKey(*tpmPublic);
  }

  // Flushes a loaded object and closes the connection, ignoring errors.
  void releaseTPM() {
    if (tpm && handle) (void)tpm2::FlushContext(*tpm, handle->handle);
    if (tpm) (void)tpm->Close();
    tpm.reset();
    handle.reset();
    pub.reset();
  }

  mutable std::mutex tpmMu;
  std::unique_ptr<tpm2::Transport> tpm;
  base::Bytes tpmPrivate;
  base::Bytes tpmPublicBytes;
  std::optional<tpm2::Public> tpmPublic;
  std::optional<tpm2::NamedHandle> handle;
  std::optional<key::ECDSAP256PublicKey> pub;
};

}  // namespace

std::shared_ptr<key::HardwareAttestationKey> newEmptyAttestationKey() { return std::make_shared<attestationKey>(); }

base::Result<std::shared_ptr<key::HardwareAttestationKey>> newAttestationKey() { return attestationKey::create(); }

base::Result<base::Bytes> encodeSignature(std::span<const uint8_t> r, std::span<const uint8_t> s) {
  base::Bytes body;
  TRY(addASN1IntBytes(body, r));
  TRY(addASN1IntBytes(body, s));
  base::Bytes out{0x30};
  appendDERLength(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace tpm
