/*
 * Runs the sealing code against a simulated TPM, from the marshalled bytes of its key templates up
 * to whole encrypted records. The layers build on each other: withSRK makes the storage root key,
 * lends it to an action with an authorisation session and flushes it; tpmSeal and tpmUnseal keep a
 * small secret under that key; seal and unseal encrypt data with a data key kept that way.
 * Failures are checked by message and identity, so a test shows which layer refused. Objects left
 * loaded would use up the simulator's few slots, hence the repeated checks that nothing remains.
 */
#include "feature/tpm/tpm.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "crypto/random.h"
#include "crypto/secretbox.h"
#include "feature/tpm/simulator_test.h"
#include "feature/tpm/tpm2/tpm2.h"
#include "harness/env.h"
#include "harness/result_matchers.h"

namespace tpm {
namespace {

// These are compared with the codes RecordingTransport takes from the bytes sent, so they must be
// the numeric values on the wire.
constexpr uint32_t TPM_CC_CreatePrimary = 0x131;
constexpr uint32_t TPM_CC_Create = 0x153;
constexpr uint32_t TPM_CC_FlushContext = 0x165;
constexpr uint32_t TPM_CC_StartAuthSession = 0x176;

base::Bytes B(std::string_view s) { return base::Bytes(s.begin(), s.end()); }

base::Bytes RandomSecret(size_t n) {
  base::Bytes b(n);
  crypto::RandomBytes(b);
  return b;
}

// A TPM derives a primary key from its owner seed and this template. Changing a single byte here
// gives a different storage root key, under which blobs sealed earlier no longer load.
TEST(TemplateTest, StorageRootKeyOnTheWire) {
  base::Bytes want = *base::HexDecode(
      "0023"      // TPM_ALG_ECC
      "000b"      // nameAlg SHA-256
      "00030472"  // fixedTPM fixedParent sensitiveDataOrigin userWithAuth noDA restricted decrypt
      "0000"      // no authPolicy
      "0006"
      "0080"
      "0043"  // AES-128-CFB
      "0010"  // scheme null
      "0003"  // NIST P-256
      "0010"  // kdf null
      "0020"
      "0000000000000000000000000000000000000000000000000000000000000000"
      "0020"
      "0000000000000000000000000000000000000000000000000000000000000000");
  // Both sides are compared as hex so that a mismatch prints readable text.
  EXPECT_EQ(base::HexEncode(tpm2::MarshalPublic(srkTemplate())), base::HexEncode(want));
}

// Unlike the storage key, this template leaves out sensitiveDataOrigin, because the secret comes
// from the caller and is not generated by the TPM: 0x452 is 0x400 + 0x40 + 0x10 + 0x02, without
// 0x20.
TEST(TemplateTest, SealedObjectOnTheWire) {
  base::Bytes want = *base::HexDecode(
      "0008"      // TPM_ALG_KEYEDHASH
      "000b"      // nameAlg SHA-256
      "00000452"  // fixedTPM fixedParent userWithAuth noDA
      "0000"      // no authPolicy
      "0010"      // keyed-hash scheme null
      "0000");    // empty unique
  EXPECT_EQ(base::HexEncode(tpm2::MarshalPublic(sealedObjectTemplate())), base::HexEncode(want));
}

// A transport that notes the command code of everything sent through it.
class RecordingTransport : public tpm2::Transport {
 public:
  // Keeps a reference, so the inner transport must outlive the recorder.
  explicit RecordingTransport(tpm2::Transport& inner) : inner_(inner) {}
  base::Result<base::Bytes> Send(std::span<const uint8_t> command) override {
    // A command header is ten bytes: a two-byte tag, a four-byte size and a four-byte big-endian
    // code. Bytes 00 00 01 31 at offsets 6 to 9 give 0x131. Anything shorter is passed on without
    // being noted.
    if (command.size() >= 10) {
      // The bytes are widened before the shift, since a uint8_t would otherwise promote to int and
      // a high first byte would shift into its sign bit.
      codes_.push_back(uint32_t{command[6]} << 24 | uint32_t{command[7]} << 16 | uint32_t{command[8]} << 8 |
                       command[9]);
    }
    return inner_.Send(command);
  }
  // Leaves the inner transport open, because the test still owns it and may use it again after the
  // recorder is gone.
  base::Result<void> Close() override { return {}; }
  const std::vector<uint32_t>& Codes() const { return codes_; }

 private:
  tpm2::Transport& inner_;
  std::vector<uint32_t> codes_;
};

class TPMTest : public SimulatorTest {
 protected:
  // A fatal assertion cannot be used in a function that returns a value, so a failed open is
  // recorded here and gives null. Callers must stop on null themselves with ASSERT_TRUE.
  std::unique_ptr<tpm2::Transport> Open() {
    auto t = open();
    EXPECT_TRUE(t.has_value()) << t.error().Message();
    return t ? std::move(*t) : nullptr;
  }
};

TEST_F(TPMTest, WithSRKCreatesTheSameKeyAndFlushesIt) {
  auto tpm = Open();
  ASSERT_TRUE(tpm);
  std::vector<base::Bytes> names;
  for (int i = 0; i < 2; ++i) {
    // A fresh recorder for each pass keeps the two command lists apart, while both passes share
    // one open TPM.
    RecordingTransport recording(*tpm);
    std::vector<std::string> log;
    auto done = withSRK([&](std::string_view l) { log.emplace_back(l); }, recording,
                        [&](const tpm2::NamedHandle& srk, tpm2::HMACSession&) -> base::Result<void> {
                          names.push_back(srk.name);
                          // The top byte of a handle tells its type. A transient object such as
                          // 0x80000001 masks to 0x80000000.
                          EXPECT_EQ(srk.handle & 0xFF000000u, tpm2::TPM_HT_TRANSIENT_FIRST);
                          return {};
                        });
    ASSERT_TRUE(done.has_value()) << done.error().Message();
    EXPECT_EQ(log, std::vector<std::string>{});
    // An unused session costs nothing.
    EXPECT_EQ(recording.Codes(), (std::vector<uint32_t>{TPM_CC_CreatePrimary, TPM_CC_FlushContext}));
  }
  ASSERT_EQ(names.size(), 2u);
  // Two bytes of algorithm identifier and 32 of digest make 34.
  EXPECT_EQ(names[0].size(), 34u) << "nameAlg and a SHA-256 digest";
  // Equal names mean the same public area was derived both times. This is what lets a blob sealed
  // in one withSRK call load in a later one.
  EXPECT_EQ(names[0], names[1]);
}

TEST_F(TPMTest, WithSRKGivesTheActionsErrorAndStillFlushes) {
  static const base::ErrorIdentity kActionFailed{"action failed"};
  auto tpm = Open();
  ASSERT_TRUE(tpm);
  RecordingTransport recording(*tpm);
  std::vector<std::string> log;
  auto done = withSRK([&](std::string_view l) { log.emplace_back(l); }, recording,
                      [&](const tpm2::NamedHandle& srk, tpm2::HMACSession& session) -> base::Result<void> {
                        // This is the first use of the session, so StartAuthSession appears in the
                        // recorded list just before Create and not before CreatePrimary.
                        auto created = tpm2::Create(recording, srk, tpm2::Authorization::HMAC(session), B("secret"),
                                                    sealedObjectTemplate());
                        EXPECT_TRUE(created.has_value()) << created.error().Message();
                        return base::Error("the action's own failure", kActionFailed);
                      });
  ASSERT_FALSE(done.has_value());
  // A single entry shows that withSRK hands the action's error on without wrapping it.
  EXPECT_EQ(Chain(done.error()), std::vector<std::string>{"the action's own failure"});
  EXPECT_TRUE(done.error().Is(kActionFailed));
  EXPECT_EQ(log, std::vector<std::string>{});
  // What a write of the sealed store sends.
  EXPECT_EQ(recording.Codes(),
            (std::vector<uint32_t>{TPM_CC_CreatePrimary, TPM_CC_StartAuthSession, TPM_CC_Create, TPM_CC_FlushContext}));
}

TEST_F(TPMTest, WithSRKLogsAFailedFlush) {
  auto tpm = Open();
  ASSERT_TRUE(tpm);
  std::vector<std::string> log;
  auto done = withSRK([&](std::string_view l) { log.emplace_back(l); }, *tpm,
                      [&](const tpm2::NamedHandle& srk, tpm2::HMACSession&) -> base::Result<void> {
                        // The action flushes the key itself, so the flush withSRK makes afterwards
                        // names a handle that is no longer loaded. That failure goes to the log
                        // and the result stays a success.
                        return tpm2::FlushContext(*tpm, srk.handle);
                      });
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("tpm2.FlushContext: failed to flush SRK handle: TPM returned error code ")) << log[0];
}

// The simulator holds only a few objects; with its slots full the storage root
// key cannot be made, and the action never runs.
TEST_F(TPMTest, WithSRKFailsWhenTheTPMIsFull) {
  auto tpm = Open();
  ASSERT_TRUE(tpm);
  std::vector<uint32_t> held;
  std::optional<base::Error> full;
  // Each primary is left loaded to take up a slot. The bound of 16 ends the loop should the TPM
  // never refuse.
  for (int i = 0; i < 16 && !full; ++i) {
    auto primary = tpm2::CreatePrimary(*tpm, tpm2::TPM_RH_OWNER, srkTemplate());
    if (primary) {
      held.push_back(primary->handle);
    } else {
      full = primary.error();
    }
  }
  ASSERT_TRUE(full.has_value()) << "the simulator took 16 objects";
  bool ran = false;
  auto done = withSRK(base::DiscardLog(), *tpm, [&](const tpm2::NamedHandle&, tpm2::HMACSession&) {
    ran = true;
    return base::Result<void>();
  });
  // Frees the slots only after withSRK has run, since it must meet the TPM while full.
  for (uint32_t h : held) EXPECT_TRUE(tpm2::FlushContext(*tpm, h).has_value());
  // The direct call above gave the bare TPM error; withSRK must report the same one with the
  // command's name in front.
  EXPECT_THAT(done, harness::FailedWith(tpm2::kErrResponseCode, "tpm2.CreatePrimary: " + full->Message()));
  EXPECT_FALSE(ran);
}

TEST_F(TPMTest, SealedSecretsUnseal) {
  // 128 bytes is the largest size that seals; SealAndUnsealFailures shows 129 being refused. 32
  // bytes is the length of a data key.
  for (size_t size : {1u, 32u, 128u}) {
    SCOPED_TRACE(size);
    base::Bytes secret = RandomSecret(size);
    std::vector<std::string> log;
    auto logf = [&](std::string_view l) { log.emplace_back(l); };
    auto sealed = tpmSeal(logf, secret);
    ASSERT_TRUE(sealed.has_value()) << sealed.error().Message();
    ExpectNothingLoaded();
    // The public area is the sealed-object template's, with the TPM's digest.
    auto pub = tpm2::UnmarshalPublic(sealed->Public);
    ASSERT_TRUE(pub.has_value()) << pub.error().Message();
    EXPECT_EQ(pub->type, tpm2::TPM_ALG_KEYEDHASH);
    EXPECT_EQ(pub->objectAttributes, sealedObjectTemplate().objectAttributes);
    EXPECT_EQ(pub->uniqueX.size(), 32u);

    auto unsealed = tpmUnseal(logf, *sealed);
    ASSERT_TRUE(unsealed.has_value()) << unsealed.error().Message();
    EXPECT_EQ(*unsealed, secret);
    EXPECT_EQ(log, std::vector<std::string>{});
  }
}

TEST_F(TPMTest, SealAndUnsealFailures) {
  auto first = tpmSeal(base::DiscardLog(), RandomSecret(32));
  auto second = tpmSeal(base::DiscardLog(), RandomSecret(32));
  ASSERT_TRUE(first.has_value() && second.has_value());

  auto tooLong = tpmSeal(base::DiscardLog(), RandomSecret(129));
  ASSERT_THAT(tooLong, harness::FailedWithMessage(::testing::StartsWith("tpm2.Create: TPM returned error code ")));
  // A ResponseCodeError shows that the TPM itself refused the length, not a check made before
  // sending.
  EXPECT_NE(tooLong.error().As<tpm2::ResponseCodeError>(), nullptr);
  ExpectNothingLoaded();

  struct Case {
    std::string name;
    tpmSealedData blobs;
  };
  // All three must fail at Load, before any unsealing. The first pairs halves that are each valid
  // alone, so its refusal shows that a private area is bound to its own public area. The second
  // keeps the right length, so that just the contents are wrong.
  for (const Case& c : std::vector<Case>{
           {"the private area of another object", {second->Private, first->Public}},
           {"a damaged private area", {base::Bytes(first->Private.size(), 0x5A), first->Public}},
           {"no blobs", {}},
       }) {
    SCOPED_TRACE(c.name);
    auto unsealed = tpmUnseal(base::DiscardLog(), c.blobs);
    EXPECT_THAT(unsealed, harness::FailedWithMessage(::testing::StartsWith("tpm2.Load: ")));
    ExpectNothingLoaded();
  }
}

// A signing key loads like a sealed object but does not unseal; the loaded
// key is flushed all the same.
TEST_F(TPMTest, UnsealOfAnotherKindOfObjectFails) {
  tpm2::Public signing;
  signing.type = tpm2::TPM_ALG_ECC;
  // kSensitiveDataOrigin has the TPM generate the key, which is why Create below is given empty
  // data.
  signing.objectAttributes = tpm2::kFixedTPM | tpm2::kFixedParent | tpm2::kSensitiveDataOrigin | tpm2::kUserWithAuth |
                             tpm2::kNoDA | tpm2::kSign;
  signing.scheme = {tpm2::TPM_ALG_ECDSA, tpm2::TPM_ALG_SHA256};
  signing.curveID = tpm2::TPM_ECC_NIST_P256;
  tpmSealedData blobs;
  {
    // The inner scope drops this transport before tpmUnseal opens the TPM for itself.
    auto tpm = Open();
    ASSERT_TRUE(tpm);
    auto made = withSRK(base::DiscardLog(), *tpm, [&](const tpm2::NamedHandle& srk, tpm2::HMACSession& session) {
      auto created = tpm2::Create(*tpm, srk, tpm2::Authorization::HMAC(session), {}, signing);
      // The lambda declares no return type, so both returns must spell out the same one.
      if (!created) return base::Result<void>(created.error());
      blobs = {created->outPrivate, created->outPublic};
      return base::Result<void>();
    });
    ASSERT_TRUE(made.has_value()) << made.error().Message();
  }
  auto unsealed = tpmUnseal(base::DiscardLog(), blobs);
  // The failure names Unseal and not Load, so the key was already loaded and still had to be
  // flushed on the error path.
  ASSERT_THAT(unsealed, harness::FailedWithMessage(::testing::StartsWith("tpm2.Unseal: TPM returned error code ")));
  EXPECT_NE(unsealed.error().As<tpm2::ResponseCodeError>(), nullptr);
  ExpectNothingLoaded();
}

TEST_F(TPMTest, SealEncryptsUnderTheDataKey) {
  std::array<uint8_t, 32> key;
  crypto::RandomBytes(key);
  const base::Bytes plaintext = B(R"({"_machinekey":"cHJpdmtleTowMQ=="})");
  auto sealed = seal(base::DiscardLog(), key, plaintext);
  ASSERT_TRUE(sealed.has_value()) << sealed.error().Message();
  ASSERT_TRUE(sealed->Key.has_value());
  // This must be fatal, because first<24>() below requires at least 24 bytes.
  ASSERT_EQ(sealed->Nonce.size(), 24u);
  // A secretbox adds a 16-byte authenticator: the 34 bytes of plaintext become 50.
  EXPECT_EQ(sealed->Data.size(), plaintext.size() + 16);
  // A plain secretbox under the data key: anyone holding the key opens it.
  auto opened = crypto::SecretboxOpen(sealed->Data, std::span<const uint8_t>(sealed->Nonce).first<24>(), key);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, plaintext);

  // The same key and plaintext must give a new nonce, since two boxes under one key and nonce
  // would reveal how their plaintexts differ.
  auto again = seal(base::DiscardLog(), key, plaintext);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->Nonce, sealed->Nonce);
  EXPECT_NE(again->Data, sealed->Data);

  // Unsealing gives back the data key as well as the plaintext, so a caller can seal again under
  // the same key.
  auto unsealed = unseal(base::DiscardLog(), *sealed->Key, sealed->Nonce, sealed->Data);
  ASSERT_TRUE(unsealed.has_value()) << unsealed.error().Message();
  EXPECT_EQ(unsealed->Key, key);
  EXPECT_EQ(unsealed->Data, plaintext);
}

TEST_F(TPMTest, UnsealFailures) {
  std::array<uint8_t, 32> key;
  crypto::RandomBytes(key);
  auto sealed = seal(base::DiscardLog(), key, B("{}"));
  ASSERT_TRUE(sealed.has_value()) << sealed.error().Message();
  // Properly sealed, so the TPM releases it and the length check after unsealing is what fails.
  auto shortKey = tpmSeal(base::DiscardLog(), std::span<const uint8_t>(key).first(31));
  ASSERT_TRUE(shortKey.has_value()) << shortKey.error().Message();
  base::Bytes altered = sealed->Data;
  // The box of "{}" is 16 + 2 = 18 bytes, so index 17 is its last one. A shorter plaintext would
  // put this out of range.
  altered[17] ^= 0x01;
  const base::Bytes nonce = sealed->Nonce;
  const base::Bytes shortNonce(nonce.begin(), nonce.end() - 1);

  struct Case {
    std::string name;
    tpmSealedData sealedKey;
    base::Bytes nonce;
    base::Bytes box;
    // Messages from the outermost error inwards; a single entry means nothing was wrapped.
    std::vector<std::string> chain;
  };
  const std::vector<Case> cases = {
      {"a nonce of 23 bytes", *sealed->Key, shortNonce, sealed->Data, {"nonce should be 24 bytes long, got 23"}},
      {"no nonce", *sealed->Key, {}, sealed->Data, {"nonce should be 24 bytes long, got 0"}},
      {"a key of 31 bytes", *shortKey, nonce, sealed->Data, {"unsealed key should be 32 bytes long, got 31"}},
      {"an altered box", *sealed->Key, nonce, altered, {"failed to unseal data"}},
      {"another nonce", *sealed->Key, base::Bytes(24, 7), sealed->Data, {"failed to unseal data"}},
      {"an empty box", *sealed->Key, nonce, {}, {"failed to unseal data"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto unsealed = unseal(base::DiscardLog(), c.sealedKey, c.nonce, c.box);
    ASSERT_FALSE(unsealed.has_value());
    EXPECT_EQ(Chain(unsealed.error()), c.chain);
    ExpectNothingLoaded();
  }

  // A genuine private area with another object's public area fails inside the TPM, so here the
  // chain has the wrapping message first and the Load error under it.
  auto foreign = unseal(base::DiscardLog(), tpmSealedData{sealed->Key->Private, shortKey->Public}, nonce, sealed->Data);
  ASSERT_FALSE(foreign.has_value());
  std::vector<std::string> chain = Chain(foreign.error());
  ASSERT_GE(chain.size(), 2u);
  EXPECT_TRUE(chain[0].starts_with("failed to unseal encryption key with TPM: tpm2.Load: ")) << chain[0];
  EXPECT_TRUE(chain[1].starts_with("tpm2.Load: ")) << chain[1];
}

// Without a TPM every operation fails at opening it.
TEST_F(TPMTest, WithoutATPM) {
  std::array<uint8_t, 32> key{};
  // Sealed while the simulator is still reachable, so that the unseal cases have real blobs and
  // can fail just for want of a TPM.
  auto sealed = seal(base::DiscardLog(), key, B("{}"));
  ASSERT_TRUE(sealed.has_value()) << sealed.error().Message();

  harness::ScopedNoTPM noTPM;
  // If opening still succeeds, a hardware TPM answered, and the cases below would run against it.
  if (open().has_value()) GTEST_SKIP() << "this computer has a TPM of its own";

  auto noDevice = open();
  ASSERT_THAT(noDevice, harness::FailedWith(tpm2::kErrNoDevice));
  const std::string openFailure = "opening TPM: " + noDevice.error().Message();

  struct Case {
    std::string name;
    base::Result<void> outcome;
    std::string message;
  };
  // Reduces results of different value types to success or error, so that they fit in one table.
  auto outcomeOf = [](auto result) -> base::Result<void> {
    if (!result) return std::move(result).error();
    return {};
  };
  // tpmSeal and tpmUnseal report the open failure directly, while seal and unseal put their own
  // context in front. The identity kErrNoDevice must survive both.
  const std::vector<Case> cases = {
      {"tpmSeal", outcomeOf(tpmSeal(base::DiscardLog(), key)), openFailure},
      {"tpmUnseal", outcomeOf(tpmUnseal(base::DiscardLog(), *sealed->Key)), openFailure},
      {"seal", outcomeOf(seal(base::DiscardLog(), key, B("{}"))),
       "failed to seal encryption key to TPM: " + openFailure},
      {"unseal", outcomeOf(unseal(base::DiscardLog(), *sealed->Key, sealed->Nonce, sealed->Data)),
       "failed to unseal encryption key with TPM: " + openFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(c.outcome, harness::FailedWith(tpm2::kErrNoDevice, c.message));
  }
}

}  // namespace
}  // namespace tpm
