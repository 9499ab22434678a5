/*
 * Tests the DER signature encoder on fixed bytes, then takes attestation keys through creation,
 * storage as JSON, loading, signing, cloning and closing against simulated TPMs. The fixture sets
 * up the main simulator and remembers the keys its helpers hand out. After each test it closes
 * them and lists what the simulator still holds, so a leaked object fails the test that leaked it.
 * Signatures are parsed strictly and verified by libgcrypt, which makes the check independent of
 * the TPM code.
 */
#include "feature/tpm/attestation.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "crypto/library.h"
#include "crypto/sha256.h"
#include "feature/tpm/tpm.h"
#include "feature/tpm/tpm2/tpm2.h"
#include "harness/env.h"
#include "harness/result_matchers.h"
#include "harness/scratch_dir.h"
#include "harness/swtpm.h"

namespace tpm {
namespace {

using key::HashAlgorithm;

base::Bytes Repeat(uint8_t b, size_t n) { return base::Bytes(n, b); }

base::Bytes Concat(std::initializer_list<base::Bytes> parts) {
  base::Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(EncodeSignatureTest, Encodings) {
  // A DER INTEGER is signed, so this 32-byte value with its top bit set needs a zero byte in
  // front: 33 bytes, length 0x21. The sequence body is then 2 + 33 + 3 = 38 bytes, 0x26.
  base::Bytes highR = Concat({{0x80}, Repeat(0x11, 31)});
  // Lengths from 128 up need the long form: 130 bytes is written 0x81 0x82. The body is 3 + 130 +
  // 3 = 136 bytes, so the outer length is long too, 0x81 0x88.
  base::Bytes longR = Repeat(0x22, 130);
  struct Case {
    const char* name;
    base::Bytes r, s;
    base::Bytes want;
  };
  const std::vector<Case> cases = {
      {"small integers", {0x01}, {0x7f}, {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x7f}},
      {"top bit set gets a zero byte: INTEGER length 33",
       highR,
       {0x05},
       Concat({{0x30, 0x26, 0x02, 0x21, 0x00}, highR, {0x02, 0x01, 0x05}})},
      {"leading zeros dropped",
       {0x00, 0x00, 0x7f},
       {0x00, 0x80},
       {0x30, 0x07, 0x02, 0x01, 0x7f, 0x02, 0x02, 0x00, 0x80}},
      {"long-form lengths", longR, {0x01}, Concat({{0x30, 0x81, 0x88, 0x02, 0x81, 0x82}, longR, {0x02, 0x01, 0x01}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto der = encodeSignature(c.r, c.s);
    ASSERT_TRUE(der.has_value()) << der.error().Message();
    EXPECT_EQ(base::HexEncode(*der), base::HexEncode(c.want));
  }
}

TEST(EncodeSignatureTest, ZeroIntegersFail) {
  struct Case {
    const char* name;
    base::Bytes r, s;
  };
  // The encoder strips leading zeros and fails when nothing remains, so an empty value and 32 zero
  // bytes give the same error. The case with a good r shows that no half-built signature is
  // returned when s fails.
  const std::vector<Case> cases = {
      {"all-zero r", Repeat(0, 32), {0x01}},
      {"all-zero s", {0x01}, Repeat(0, 32)},
      {"empty r", {}, {0x01}},
      {"both zero", {0x00}, {0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto der = encodeSignature(c.r, c.s);
    EXPECT_THAT(der, harness::FailedWithMessage("invalid integer"));
  }
}

// The two INTEGERs of a strict DER ECDSA-Sig-Value with short-form lengths.
struct SigValue {
  base::Bytes r, s;
};

// Short-form lengths are enough for P-256: each INTEGER has at most 33 content bytes, so the body
// is at most 2 * (2 + 33) = 70 bytes.
std::optional<SigValue> ParseSigValue(const base::Bytes& der) {
  size_t pos = 0;
  auto readInteger = [&](base::Bytes& out) {
    if (pos + 2 > der.size() || der[pos] != 0x02) return false;
    size_t len = der[pos + 1];
    pos += 2;
    // Refusing a zero length here also makes the read of der[pos] below stay inside the value.
    if (len == 0 || len > 0x7f || pos + len > der.size()) return false;
    // Minimal and non-negative: a leading zero only before a high bit.
    if (der[pos] & 0x80) return false;
    // The bytes 02 02 00 80 pass, while 02 02 00 7f fail because the zero is not needed. Testing
    // len == 1 first keeps der[pos + 1] within the value.
    if (der[pos] == 0 && (len == 1 || !(der[pos + 1] & 0x80))) return false;
    out.assign(der.begin() + static_cast<std::ptrdiff_t>(pos), der.begin() + static_cast<std::ptrdiff_t>(pos + len));
    pos += len;
    return true;
  };
  if (der.size() < 2 || der[0] != 0x30 || der[1] != der.size() - 2) return std::nullopt;
  pos = 2;
  SigValue v;
  // The last test refuses extra bytes after s that the sequence length would otherwise cover.
  if (!readInteger(v.r) || !readInteger(v.s) || pos != der.size()) return std::nullopt;
  return v;
}

// ECDSA verification by libgcrypt, with nothing of the TPM in the loop.
bool VerifiesWithGcrypt(const key::ECDSAP256PublicKey& pub, std::span<const uint8_t> digest, const base::Bytes& der) {
  crypto::EnsureLibraryReady();
  auto sig = ParseSigValue(der);
  if (!sig) return false;
  // The byte 0x04 marks an uncompressed point, followed by x and y of 32 bytes each, 65 bytes in
  // all.
  base::Bytes q = Concat({{0x04}, base::Bytes(pub.x.begin(), pub.x.end()), base::Bytes(pub.y.begin(), pub.y.end())});
  gcry_sexp_t keySexp = nullptr, dataSexp = nullptr, sigSexp = nullptr;
  // Each %b takes an int length and then a pointer, hence the casts. The chain stops at the first
  // failure and leaves the later expressions null, which gcry_sexp_release accepts. The raw flag
  // makes libgcrypt use the digest as given.
  bool ok = gcry_sexp_build(&keySexp, nullptr, "(public-key (ecc (curve \"NIST P-256\") (q %b)))",
                            static_cast<int>(q.size()), q.data()) == 0 &&
            gcry_sexp_build(&dataSexp, nullptr, "(data (flags raw) (value %b))", static_cast<int>(digest.size()),
                            digest.data()) == 0 &&
            gcry_sexp_build(&sigSexp, nullptr, "(sig-val (ecdsa (r %b) (s %b)))", static_cast<int>(sig->r.size()),
                            sig->r.data(), static_cast<int>(sig->s.size()), sig->s.data()) == 0 &&
            gcry_pk_verify(sigSexp, dataSexp, keySexp) == 0;
  gcry_sexp_release(keySexp);
  gcry_sexp_release(dataSexp);
  gcry_sexp_release(sigSexp);
  return ok;
}

crypto::SHA256Digest DigestOf(std::string_view text) { return crypto::SHA256(base::AsBytes(text)); }

// The JSON form with the blobs given in base64.
std::string StoredForm(const std::string& priv, const std::string& pub) {
  // Nothing is escaped, so the arguments must hold no quotes or backslashes; base64 text has none.
  return "{\"tpmPrivate\":\"" + priv + "\",\"tpmPublic\":\"" + pub + "\"}";
}

// Keys obtained through Created, Empty or StoredKey are closed by TearDown. A test that calls
// newAttestationKey itself must let the key go before it ends, or its object is reported as left
// over.
class AttestationKeyTest : public ::testing::Test {
 protected:
  // A failed ASSERT returns from here at once, but googletest still runs TearDown, so the members
  // set later may be empty there.
  void SetUp() override {
    auto sims = harness::FixtureSimulators();
    ASSERT_TRUE(sims.has_value()) << sims.error().Message();
    sims_ = *sims;
    tpm_.emplace(sims_.main);
    auto dir = harness::ScratchDir::Create("tpm-key-test");
    ASSERT_TRUE(dir.has_value()) << dir.error().Message();
    dir_.emplace(std::move(*dir));
    record_.emplace(dir_->path());
  }

  void TearDown() override {
    // The keys must be closed before the listing below, or their objects would count as leaks.
    // Closing a key a second time is harmless, since Close forgets its handle and connection.
    for (auto& k : owned_) (void)k->Close();
    owned_.clear();
    // Every test gives back what it loaded; a leak would break later tests.
    auto leftovers = harness::ListLoaded(sims_.main);
    ASSERT_TRUE(leftovers.has_value()) << leftovers.error().Message();
    EXPECT_TRUE(leftovers->empty()) << leftovers->ToString();
    // Flushing after the failure is recorded keeps one leaking test from failing the ones after
    // it.
    if (!leftovers->empty()) (void)harness::FlushLoaded(sims_.main);
    // Through TBS, a context that closes with an object loaded is a leak too.
    if (record_) {
      EXPECT_EQ(record_->Lines("close"), std::vector<std::string>{});
    }
  }

  // How many transient objects the main simulator holds.
  size_t TransientObjects() {
    // A fatal assertion needs a function that returns void, so a failed listing is recorded as a
    // failure and counted as 0.
    auto loaded = harness::ListLoaded(sims_.main);
    EXPECT_TRUE(loaded.has_value()) << loaded.error().Message();
    return loaded ? loaded->transient.size() : 0;
  }

  // A new key, created and loaded, closed again at the end of the test.
  std::shared_ptr<key::HardwareAttestationKey> Created() {
    auto k = newAttestationKey();
    EXPECT_TRUE(k.has_value()) << k.error().Message();
    // The caller gets an empty key instead of null, so it can go on calling methods after the
    // recorded failure. The empty key holds nothing in the TPM and needs no closing.
    if (!k) return newEmptyAttestationKey();
    owned_.push_back(*k);
    return *k;
  }

  // The key is remembered before the test decodes into it, so whatever it loads is given back even
  // when an ASSERT ends the test early.
  std::shared_ptr<key::HardwareAttestationKey> Empty() {
    auto k = newEmptyAttestationKey();
    owned_.push_back(k);
    return k;
  }

  // The key is closed before its form is returned, so a test starts with no object loaded and its
  // counts begin at 0. Only the JSON text carries the key on.
  std::string StoredKey() {
    auto k = Created();
    auto form = k->MarshalJSON();
    EXPECT_TRUE(form.has_value());
    EXPECT_TRUE(k->Close().has_value());
    return form.value_or("null");
  }

  harness::Simulators sims_;

 private:
  // Members are destroyed in reverse order: keys still held go first, then the record, then the
  // directory it was given, and the simulator setting last.
  std::optional<harness::ScopedTPM> tpm_;
  std::optional<harness::ScratchDir> dir_;
  std::optional<harness::FlushRecord> record_;
  std::vector<std::shared_ptr<key::HardwareAttestationKey>> owned_;
};

TEST_F(AttestationKeyTest, EmptyKey) {
  auto k = Empty();
  EXPECT_TRUE(k->IsZero());
  EXPECT_FALSE(k->Public().has_value());
  auto form = k->MarshalJSON();
  ASSERT_TRUE(form.has_value());
  EXPECT_EQ(*form, "null");

  auto digest = DigestOf("message");
  auto sig = k->Sign(digest, HashAlgorithm::kSHA256);
  EXPECT_THAT(sig, harness::FailedWithMessage("tpm2 attestation key is not loaded during Sign"));

  // With neither a handle nor a connection there is nothing to flush or close, and that counts as
  // success.
  EXPECT_TRUE(k->Close().has_value());
}

TEST_F(AttestationKeyTest, CreatedKeyEncodesPrivateFirst) {
  auto k = Created();
  EXPECT_FALSE(k->IsZero());
  auto form = k->MarshalJSON();
  ASSERT_TRUE(form.has_value()) << form.error().Message();

  // The text is taken apart by hand because decoding it would not show which field came first.
  const std::string privPrefix = "{\"tpmPrivate\":\"";
  ASSERT_EQ(form->rfind(privPrefix, 0), 0u) << *form;
  // Base64 text has no quotes, so the next one ends the private blob.
  size_t privEnd = form->find('"', privPrefix.size());
  ASSERT_NE(privEnd, std::string::npos);
  const std::string pubKey = "\",\"tpmPublic\":\"";
  ASSERT_EQ(form->compare(privEnd, pubKey.size(), pubKey), 0) << *form;
  size_t pubStart = privEnd + pubKey.size();
  ASSERT_EQ(form->substr(form->size() - 2), "\"}");

  auto priv = base::Base64Decode(form->substr(privPrefix.size(), privEnd - privPrefix.size()));
  // The last two characters are the closing quote and brace, so the blob runs from pubStart to two
  // before the end.
  auto pubWire = base::Base64Decode(form->substr(pubStart, form->size() - 2 - pubStart));
  ASSERT_TRUE(priv.has_value());
  ASSERT_TRUE(pubWire.has_value());
  EXPECT_FALSE(priv->empty());

  // The public area is the attestation key template as the TPM filled it in,
  // and Public gives the point of its unique field.
  auto pub = tpm2::UnmarshalPublic(*pubWire);
  ASSERT_TRUE(pub.has_value()) << pub.error().Message();
  EXPECT_EQ(pub->type, tpm2::TPM_ALG_ECC);
  EXPECT_EQ(pub->curveID, tpm2::TPM_ECC_NIST_P256);
  EXPECT_EQ(pub->objectAttributes, tpm2::kFixedTPM | tpm2::kFixedParent | tpm2::kSensitiveDataOrigin |
                                       tpm2::kUserWithAuth | tpm2::kAdminWithPolicy | tpm2::kNoDA | tpm2::kSign);
  EXPECT_EQ(pub->scheme, (tpm2::Scheme{tpm2::TPM_ALG_ECDSA, tpm2::TPM_ALG_SHA256}));
  auto point = k->Public();
  ASSERT_TRUE(point.has_value());
  EXPECT_EQ(base::HexEncode(point->x), base::HexEncode(pub->uniqueX));
  EXPECT_EQ(base::HexEncode(point->y), base::HexEncode(pub->uniqueY));
}

TEST_F(AttestationKeyTest, StoredKeyLoadsAndSigns) {
  auto created = Created();
  auto form = created->MarshalJSON();
  ASSERT_TRUE(form.has_value());
  auto createdPub = created->Public();
  // Closing the original first leaves the stored blobs as the sole source for the second key.
  ASSERT_TRUE(created->Close().has_value());

  auto k = Empty();
  auto decoded = k->UnmarshalJSON(*form);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().Message();
  EXPECT_FALSE(k->IsZero());
  EXPECT_EQ(k->Public(), createdPub);
  // Decoding keeps both blobs as they were, so encoding again must give the same text.
  EXPECT_EQ(k->MarshalJSON().value_or(""), *form);

  auto digest = DigestOf("attest this");
  auto sig = k->Sign(digest, HashAlgorithm::kSHA256);
  ASSERT_TRUE(sig.has_value()) << sig.error().Message();
  ASSERT_TRUE(k->Public().has_value());
  EXPECT_TRUE(VerifiesWithGcrypt(*k->Public(), digest, *sig));
  // The same signature must fail for another digest, which shows that the verifier can say no.
  auto other = DigestOf("something else");
  EXPECT_FALSE(VerifiesWithGcrypt(*k->Public(), other, *sig));
}

TEST_F(AttestationKeyTest, SignRefusesOtherHashes) {
  auto k = Created();
  for (auto [hash, name] :
       {std::pair{HashAlgorithm::kSHA384, "SHA-384"}, std::pair{HashAlgorithm::kSHA512, "SHA-512"}}) {
    SCOPED_TRACE(name);
    // Each digest has the right size for its hash, 48 or 64 bytes, so the refusal comes from the
    // hash and not from the length. The key has to be loaded, since Sign checks that first.
    base::Bytes digest(hash == HashAlgorithm::kSHA384 ? 48 : 64, 0x5a);
    auto sig = k->Sign(digest, hash);
    EXPECT_THAT(sig,
                harness::FailedWithMessage(std::string("tpm2 key is restricted to SHA256, have \"") + name + "\""));
  }
}

TEST_F(AttestationKeyTest, DecodeWithoutPublicBlob) {
  auto stored = StoredKey();
  // Cutting at the comma before tpmPublic and adding the brace back leaves a valid object with
  // just the private blob.
  std::string privOnly = stored.substr(0, stored.find(",\"tpmPublic\"")) + "}";
  struct Case {
    const char* name;
    std::string json;
  };
  // All three parse without error and the TPM opens, so the failure comes from load finding a blob
  // missing. Even with the private blob present the key encodes as null, since MarshalJSON wants
  // both.
  const std::vector<Case> cases = {
      {"no tpmPublic", privOnly},
      {"empty object", "{}"},
      {"null", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto k = Empty();
    auto res = k->UnmarshalJSON(c.json);
    EXPECT_THAT(res, harness::FailedWithMessage("attestationKey.load called without tpmPrivate or tpmPublic"));
    EXPECT_TRUE(k->IsZero());
    EXPECT_EQ(k->MarshalJSON().value_or(""), "null");
  }
}

TEST_F(AttestationKeyTest, DecodeWithoutTPM) {
  // The stored form has to be made while the simulator can still be reached.
  auto stored = StoredKey();
  harness::ScopedNoTPM noTPM;
  if (open().has_value()) GTEST_SKIP() << "this computer has a TPM of its own";
  std::string privOnly = stored.substr(0, stored.find(",\"tpmPublic\"")) + "}";
  // The form without a public blob gives the same error as the whole one, because decoding opens
  // the TPM before it looks at the blobs.
  for (const std::string& json : {stored, privOnly}) {
    SCOPED_TRACE(json);
    auto k = Empty();
    auto res = k->UnmarshalJSON(json);
    EXPECT_THAT(res, harness::FailedWith(key::kErrKeyTypeNotSupported, "key type not supported on this platform"));
    EXPECT_TRUE(k->IsZero());
  }
  auto created = newAttestationKey();
  EXPECT_THAT(created, harness::FailedWith(key::kErrKeyTypeNotSupported));
}

TEST_F(AttestationKeyTest, DecodeFailuresLeaveNothingLoaded) {
  auto stored = StoredKey();
  auto sealed = tpmSeal(base::DiscardLog(), base::AsBytes("a sealed secret, not a signing key"));
  ASSERT_TRUE(sealed.has_value()) << sealed.error().Message();
  std::string sealedForm = StoredForm(base::Base64Encode(sealed->Private), base::Base64Encode(sealed->Public));
  // The text "tpmPublic":" with its quotes and colon is 13 characters long, so this starts at the
  // blob; the resize then drops the closing quote and brace.
  std::string pubOfKey = stored.substr(stored.find("\"tpmPublic\":\"") + 13);
  pubOfKey.resize(pubOfKey.size() - 2);

  struct Case {
    const char* name;
    std::string json;
    std::string wantPrefix;
  };
  // The two cases fail at different steps. The sealed object fails after TPM2_Load has succeeded,
  // so load must flush it; the mismatched pair is refused by TPM2_Load itself and leaves no
  // handle.
  const std::vector<Case> cases = {
      // The TPM loads a sealed data object, but it has no public key to give.
      {"sealed data object", sealedForm, "attestation key public area has type 8, not ECC"},
      {"private blob of another object", StoredForm(base::Base64Encode(sealed->Private), pubOfKey), "tpm2.Load: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto k = Empty();
    auto res = k->UnmarshalJSON(c.json);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().Message().rfind(c.wantPrefix, 0), 0u) << res.error().Message();
    EXPECT_TRUE(k->IsZero());
    EXPECT_FALSE(k->Public().has_value());
    // The count is taken while k still exists, so the failed decode itself must have cleaned up,
    // not the destructor.
    EXPECT_EQ(TransientObjects(), 0u);
  }
}

TEST_F(AttestationKeyTest, KeyOfAnotherTPMFailsToLoad) {
  auto stored = StoredKey();
  // The private blob is protected by the storage root key of the TPM that made it, so another TPM
  // cannot load it. The wrapped error must still carry the TPM's response code.
  harness::ScopedTPM other(sims_.other);
  auto k = Empty();
  auto res = k->UnmarshalJSON(stored);
  EXPECT_THAT(res, harness::FailedWith(tpm2::kErrResponseCode, testing::StartsWith("tpm2.Load: ")));
  EXPECT_TRUE(k->IsZero());
}

TEST_F(AttestationKeyTest, DecodeParseFailureIsReturnedUnchanged) {
  struct Case {
    const char* name;
    std::string json;
    std::string wantPrefix;
  };
  // Parsing comes before the TPM is opened, so these errors reach the caller without a prefix and
  // are not reported as an unsupported key type.
  const std::vector<Case> cases = {
      {"not JSON", "{\"tpmPrivate\":", "unexpected end of JSON input"},
      {"not base64", StoredForm("!!!!", "AAAA"), "illegal base64 data at input byte 0"},
      {"not an object", "[1]", "json: cannot decode array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto k = Empty();
    auto res = k->UnmarshalJSON(c.json);
    ASSERT_FALSE(res.has_value());
    EXPECT_FALSE(res.error().Is(key::kErrKeyTypeNotSupported));
    EXPECT_EQ(res.error().Message().rfind(c.wantPrefix, 0), 0u) << res.error().Message();
    EXPECT_TRUE(k->IsZero());
  }
}

TEST_F(AttestationKeyTest, CloseFlushes) {
  auto k = Created();
  // Seeing 1 here gives the 0 after Close its meaning: an object was loaded and then flushed.
  EXPECT_EQ(TransientObjects(), 1u);
  auto closed = k->Close();
  EXPECT_TRUE(closed.has_value()) << closed.error().Message();
  EXPECT_EQ(TransientObjects(), 0u);
}

// Dropping a key without Close gives its object back all the same.
TEST_F(AttestationKeyTest, DroppedKeyFlushes) {
  {
    // Created would keep a second reference in owned_, and the destructor under test would not run
    // at the end of this block.
    auto k = newAttestationKey();
    ASSERT_TRUE(k.has_value()) << k.error().Message();
  }
  EXPECT_EQ(TransientObjects(), 0u);
}

TEST_F(AttestationKeyTest, SecondDecodeReplacesTheKey) {
  auto first = StoredKey();
  auto second = StoredKey();
  // Two equal forms would make the checks below pass without any replacement.
  ASSERT_NE(first, second);
  auto k = Empty();
  ASSERT_TRUE(k->UnmarshalJSON(first).has_value());
  auto firstPub = k->Public();
  auto res = k->UnmarshalJSON(second);
  ASSERT_TRUE(res.has_value()) << res.error().Message();
  // load returns early for a key that is already loaded, so this would still be the first key's
  // point if decoding did not release the old object first.
  EXPECT_NE(k->Public(), firstPub);
  EXPECT_EQ(k->MarshalJSON().value_or(""), second);
  EXPECT_EQ(TransientObjects(), 1u) << "the first key's object stayed loaded";

  auto digest = DigestOf("signed by the second key");
  auto sig = k->Sign(digest, HashAlgorithm::kSHA256);
  ASSERT_TRUE(sig.has_value()) << sig.error().Message();
  EXPECT_TRUE(VerifiesWithGcrypt(*k->Public(), digest, *sig));
}

TEST_F(AttestationKeyTest, CloneHoldsTheBlobsButNotTheTPMObject) {
  auto k = Created();
  auto clone = k->Clone();
  ASSERT_NE(clone, nullptr);
  EXPECT_TRUE(clone->IsZero());
  // The fallbacks differ, so two failed encodings cannot compare equal.
  EXPECT_EQ(clone->MarshalJSON().value_or(""), k->MarshalJSON().value_or("x"));
  // The clone has no handle or connection of its own, so Close does nothing and succeeds.
  EXPECT_TRUE(clone->Close().has_value());

  // Closing the clone left the original's object alone.
  auto digest = DigestOf("after the clone closed");
  // Signing needs the original's object and connection, so it would fail had the clone shared and
  // closed them.
  auto sig = k->Sign(digest, HashAlgorithm::kSHA256);
  ASSERT_TRUE(sig.has_value()) << sig.error().Message();
  EXPECT_TRUE(VerifiesWithGcrypt(*k->Public(), digest, *sig));

  auto empty = newEmptyAttestationKey()->Clone();
  EXPECT_EQ(empty->MarshalJSON().value_or(""), "null");
}

}  // namespace
}  // namespace tpm
