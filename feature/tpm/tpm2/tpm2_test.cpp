/*
 * Tests the TPM 2.0 client at three levels: byte-exact marshalling of public areas, commands
 * played against a scripted transport, and the same calls against a live swtpm simulator. In the
 * scripted tests a queue of responders stands in for the TPM, so expectations must be queued in
 * the order the client will send. FakeSessionTPM adds steps to that queue which verify and produce
 * session HMACs, carrying nonces from a session start to the command after it. The last tests
 * watch freed memory to see that command and response buffers holding a secret are wiped before
 * release.
 */
#include "feature/tpm/tpm2/tpm2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "crypto/hmac.h"
#include "crypto/random.h"
#include "crypto/sha256.h"
#include "feature/tpm/tpm2/freed_memory_test.h"
#include "feature/tpm/tpm2/hex_test.h"
#include "feature/tpm/tpm2/marshal_internal.h"
#include "feature/tpm/tpm2/transport.h"
#include "harness/result_matchers.h"
#include "harness/swtpm.h"

namespace tpm2 {
namespace {

using base::Bytes;
using base::Result;

// The spans may view temporaries in the caller's argument list. Those live until the full
// expression ends, and the bytes are copied out before then, so nesting Be32 or Hex results here
// is sound.
Bytes Concat(std::initializer_list<std::span<const uint8_t>> parts) {
  Bytes out;
  for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes Be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

Bytes Be16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

// Does no bounds check: the caller must have at least four bytes from `at` on. The first three
// bytes are widened to uint32_t before shifting, since a byte of 0x80 or more promoted to int
// would overflow in the shift by 24.
uint32_t ReadBe32(std::span<const uint8_t> b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

uint16_t ReadBe16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

// Builds a TPM2B, a big-endian 16-bit length followed by the bytes: aa bb becomes 0002 aabb. The
// cast would drop the high bits of a length above 65535, so keep inputs below that.
Bytes Sized(std::span<const uint8_t> v) { return Concat({Be16(static_cast<uint16_t>(v.size())), v}); }

// A Transport that answers from a script and keeps every command it was sent.
class ScriptedTransport : public Transport {
 public:
  using Responder = std::function<Result<Bytes>(std::span<const uint8_t> command)>;

  // The next command must be exactly `command`; it is answered with `response`.
  void Expect(Bytes command, Bytes response) {
    // Both buffers are owned by the step, because it runs long after Expect has returned. A
    // mismatch is reported as hex but the scripted response is still given, so the client carries
    // on and later checks can add detail.
    steps_.push_back([command = std::move(command), response = std::move(response)](std::span<const uint8_t> got) {
      EXPECT_EQ(base::HexEncode(got), base::HexEncode(command));
      return Result<Bytes>(response);
    });
  }
  // For steps that must compute their answer from the command, or fail at the transport level,
  // neither of which Expect can do.
  void Then(Responder respond) { steps_.push_back(std::move(respond)); }

  // Records the command before looking at the script, so `sent` also counts commands that were not
  // expected. With no step left it fails the test and returns an error, which ends the client's
  // call instead of popping an empty queue.
  Result<Bytes> Send(std::span<const uint8_t> command) override {
    sent.emplace_back(command.begin(), command.end());
    if (steps_.empty()) {
      ADD_FAILURE() << "unexpected command " << base::HexEncode(command);
      return base::Error("unexpected command");
    }
    // The step is taken off the queue before it runs, so the queue already stands at the next step
    // while the responder works.
    Responder step = std::move(steps_.front());
    steps_.pop_front();
    return step(command);
  }
  Result<void> Close() override { return {}; }

  // Steps that were queued but not reached cause no failure by themselves. A test that relies on a
  // flush or a later command being sent has to check this at its end.
  bool Done() const { return steps_.empty(); }

  std::vector<Bytes> sent;

 private:
  std::deque<Responder> steps_;
};

// The header alone is a whole error response: tag (2 bytes), size (4) and code (4), hence the size
// 0x0a. An error carries no session area, which is why the tag is 8001 even in answer to a command
// with sessions.
Bytes ErrorResponse(uint32_t code) { return Concat({Hex("8001 0000000a"), Be32(code)}); }
const Bytes kSuccess = Hex("8001 0000000a 00000000");

// Size 0x0e is the 10-byte header plus the 4-byte handle. The handle goes out without an
// authorisation area, so the tag is 8001.
Bytes FlushCommand(uint32_t handle) { return Concat({Hex("8001 0000000e 00000165"), Be32(handle)}); }

// The attributes add up to the 00030472 of the expected wire form: 0x72 for the four low flags,
// 0x400 for kNoDA and 0x30000 for kRestricted with kDecrypt.
Public SRKTemplate() {
  Public p;
  p.type = TPM_ALG_ECC;
  p.objectAttributes = kFixedTPM | kFixedParent | kSensitiveDataOrigin | kUserWithAuth | kNoDA | kRestricted | kDecrypt;
  p.symmetric = {TPM_ALG_AES, 128, TPM_ALG_CFB};
  p.curveID = TPM_ECC_NIST_P256;
  // The zeros are part of the template and are sent as two 32-byte fields. Empty vectors would
  // marshal as 0000 0000 and change the bytes the TPM derives the primary key from.
  p.uniqueX.assign(32, 0);
  p.uniqueY.assign(32, 0);
  return p;
}

// kSensitiveDataOrigin is left out because the caller supplies the data to be sealed. The TPM
// refuses the combination, as FailedCommandLeavesNoSession shows.
Public SealedObjectTemplate() {
  Public p;
  p.type = TPM_ALG_KEYEDHASH;
  p.objectAttributes = kFixedTPM | kFixedParent | kUserWithAuth | kNoDA;
  return p;
}

// Leaving out kRestricted lets the key sign a digest computed outside the TPM, which
// SignsWithAnECCKey depends on. Both unique coordinates stay empty and marshal as 0000 0000.
Public AttestationKeyTemplate() {
  Public p;
  p.type = TPM_ALG_ECC;
  p.objectAttributes =
      kFixedTPM | kFixedParent | kSensitiveDataOrigin | kUserWithAuth | kAdminWithPolicy | kNoDA | kSign;
  p.scheme = {TPM_ALG_ECDSA, TPM_ALG_SHA256};
  p.curveID = TPM_ECC_NIST_P256;
  return p;
}

// 64 hex digits, that is 32 bytes. This must stay above kSRKTemplateWire, which is built from it
// during dynamic initialisation, in order of definition.
const std::string kZeros32(64, '0');
const std::string kSRKTemplateWire =
    "0023 000b 00030472 0000 0006 0080 0043 0010 0003 0010 0020" + kZeros32 + "0020" + kZeros32;
constexpr const char* kSealedObjectTemplateWire = "0008 000b 00000452 0000 0010 0000";
constexpr const char* kAttestationKeyTemplateWire = "0023 000b 000404f2 0000 0010 0018 000b 0003 0010 0000 0000";

// Checks both directions against hand-written bytes, so that a mistake made alike in the
// marshaller and the parser cannot cancel out.
TEST(PublicTest, TemplatesRoundTripByteForByte) {
  struct Case {
    const char* name;
    Public pub;
    std::string wire;
  } cases[] = {
      {"storage root key", SRKTemplate(), kSRKTemplateWire},
      {"sealed object", SealedObjectTemplate(), kSealedObjectTemplateWire},
      {"attestation key", AttestationKeyTemplate(), kAttestationKeyTemplateWire},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes wire = Hex(c.wire);
    EXPECT_EQ(base::HexEncode(MarshalPublic(c.pub)), base::HexEncode(wire));
    auto parsed = UnmarshalPublic(wire);
    ASSERT_TRUE(parsed) << parsed.error().Message();
    EXPECT_EQ(*parsed, c.pub);
  }
}

// The template is 14 bytes long. With one byte appended the parser must complain about the
// leftover instead of ignoring it.
TEST(PublicTest, UnmarshalConsumesExactlyItsInput) {
  Bytes wire = Hex(kSealedObjectTemplateWire);
  wire.push_back(0);
  auto r = UnmarshalPublic(wire);
  ASSERT_THAT(r, harness::FailedWithMessage("TPMT_PUBLIC: 1 bytes left over"));
  // Goes from 15 bytes to 13, cutting the length field of `unique` in half. That field starts at
  // offset 12 (2 + 2 + 4 + 2 + 2), so one of its two bytes is left.
  wire.resize(wire.size() - 2);
  r = UnmarshalPublic(wire);
  EXPECT_THAT(
      r, harness::FailedWithMessage("TPMT_PUBLIC unique: TPM2B size: UINT16: 2 bytes needed at offset 12, 1 left"));
}

// An empty result is how MarshalPublic refuses. The first case has an unsupported type, the second
// a supported type with a scheme it does not handle.
TEST(PublicTest, OtherTypesDoNotMarshal) {
  Public rsa = SRKTemplate();
  rsa.type = TPM_ALG_RSA;
  EXPECT_TRUE(MarshalPublic(rsa).empty());
  Public xorSealed = SealedObjectTemplate();
  xorSealed.scheme = {0x000A, TPM_ALG_SHA256};
  EXPECT_TRUE(MarshalPublic(xorSealed).empty());
}

// Recorded from swtpm: the storage root key, a 32-byte secret (0x00 to 0x1f)
// sealed under it with password authorisation, loaded, listed and unsealed;
// a signature; two properties.
constexpr const char* kCreatePrimaryResponse =
    "80020000013a000000008000000000000123005a0023000b000304720000000600800043001000030010002059bf1890"
    "31c4630f6c1708c896adeb3587b86484887589c0ea97241fd4c7bef90020587e63fd77604a3bfecf3a325a61d38bfb57"
    "b2e93afbdf0c841c42de4e951a6e0037000000000020e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495"
    "991b7852b855010010000440000001000440000001000000205da041bac0ee3135aebb0cadfba497c6a1877fae832dd3"
    "d1f8f7a871b825e854802140000001004096acd51d797c5d2acfa74ce486c290107c76ea16fc58bc7e9bde5bbaee9440"
    "740c8826320b2b30a5e3aa5a072886db1f27e94cd940ebe65c18b374ddd1e212880022000b6c3c85e6c8c3c5b4293336"
    "2262d6a5c2bce5a8e4b316aaf7fc4e6ca6ec8c9eac0000010000";
// A name is the two-byte hash algorithm followed by a 32-byte digest, 34 bytes in all. These bytes
// also end the parameters of the recorded CreatePrimary response, so the two constants have to
// change together.
constexpr const char* kSRKName = "000b6c3c85e6c8c3c5b42933362262d6a5c2bce5a8e4b316aaf7fc4e6ca6ec8c9eac";
constexpr const char* kCreateResponse =
    "8002000001c200000000000001af009e0020d07cd44fdb23cffb1b02eb260f2c71c167d0c694116cee128a36cafd19c4"
    "715900109e763a3165bcf0ec670c916c1270371c7cbce6f28b0ee8f3fbe03c3e1cdfac2f00c005df78911b5268b777cd"
    "e41fd185c5e00fc8fb325a3a11b733563aed1028a3dea0d8d4a6127e7ff1167223b139abac8d52394855467fc8683f8f"
    "1109084021040a901b0e101be5a71c0c078715d8be8babc6905120c578d3002e0008000b00000452000000100020bd11"
    "af44386f21f2f29aff56a4c7213b22f003c0eb31fe073fb6c8943059cdfb0073000000000020e3b0c44298fc1c149afb"
    "f4c8996fb92427ae41e4649b934ca495991b7852b85501000b0022000b6c3c85e6c8c3c5b42933362262d6a5c2bce5a8"
    "e4b316aaf7fc4e6ca6ec8c9eac0022000b575975beffcbf735a89577ff5d5b9b768c81007788ffc86311876dbde08dd1"
    "910000002089f9f1718c18c05f64b4e999e01c146e006f342b234a52d9680f32b84d9026a58021400000010040c8e665"
    "40452e38cdc9274fa844c74568ae28b72ab5be4848d4d7aca5277b90ca24346902c03a14f34003cc618dacf94f9c6dce"
    "0dc360dd1c8e85be3bded21be90000010000";
// The first 12 bytes equal the sealed object template. The empty `unique` has become a 32-byte
// value filled in by the TPM, which brings the length from 14 to 46 bytes.
constexpr const char* kSealedPublic =
    "0008000b00000452000000100020bd11af44386f21f2f29aff56a4c7213b22f003c0eb31fe073fb6c8943059cdfb";
constexpr const char* kLoadResponse =
    "80020000003b0000000080000001000000240022000b0ba474f7a7e7d85a88a088bf3ef37af7abec7554ff24645e62fe"
    "0a43c4ccc62b0000010000";
constexpr const char* kGetHandlesResponse = "80010000001b000000000000000001000000028000000080000001";
constexpr const char* kUnsealResponse =
    "80020000003500000000000000220020000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
    "0000010000";
constexpr const char* kSignResponse =
    "80020000005b00000000000000480018000b0020117b7793a6b4b15ff6466d9dcc1d02db16efe787b00f2a28ddcc0b5ec1"
    "5d2530002037637ed8614d49e59acb020039030be8146b38c964550955b232abba6633c0ef0000010000";
constexpr const char* kGetPropertiesResponse = "800100000023000000000100000006000000020000010549424d000000010653572020";

// The password authorisation area: TPM_RS_PW, no nonce, continueSession, no HMAC.
constexpr const char* kPasswordArea = "00000009 40000009 0000 01 0000";

// Has to stay 0x00 to 0x1f: the recorded Unseal response holds these bytes, and the replay
// compares against them.
Bytes Secret() {
  Bytes secret(32);
  for (size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<uint8_t>(i);
  return secret;
}

// Follows one key hierarchy through its commands, feeding values parsed from one response into the
// next request. The sizes in the headers are checked too: CreatePrimary is 0x83 = 131 bytes, made
// of 18 up to the authorisation area, 9 for the area, 6 for the empty sensitive data, 92 for the
// sized template and 6 for outsideInfo and creationPCR.
TEST(CommandTest, ReplaysARecordedExchange) {
  ScriptedTransport tpm;
  tpm.Expect(Hex(std::string("8002 00000083 00000131 40000001") + kPasswordArea + "0004 0000 0000 005a" +
                 kSRKTemplateWire + "0000 00000000"),
             Hex(kCreatePrimaryResponse));
  auto srk = CreatePrimary(tpm, TPM_RH_OWNER, SRKTemplate());
  ASSERT_TRUE(srk) << srk.error().Message();
  EXPECT_EQ(srk->handle, 0x80000000u);
  EXPECT_EQ(base::HexEncode(srk->name), kSRKName);

  // The sensitive part is 0x24 = 36 bytes: an empty 2-byte userAuth, then the 2-byte length 0020
  // and the 32 bytes of the secret.
  tpm.Expect(Hex(std::string("8002 00000057 00000153 80000000") + kPasswordArea + "0024 0000 0020" +
                 base::HexEncode(Secret()) + "000e" + kSealedObjectTemplateWire + "0000 00000000"),
             Hex(kCreateResponse));
  auto created = Create(tpm, *srk, Authorization::Password(), Secret(), SealedObjectTemplate());
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_EQ(created->outPrivate.size(), 0x9eu);
  EXPECT_EQ(base::HexEncode(created->outPublic), kSealedPublic);
  auto sealedPublic = UnmarshalPublic(created->outPublic);
  ASSERT_TRUE(sealedPublic);
  EXPECT_EQ(sealedPublic->uniqueX.size(), 32u);
  // Covers a public area with a filled `unique`, which the template tests do not: parsing and
  // marshalling again must give back the TPM's bytes.
  EXPECT_EQ(MarshalPublic(*sealedPublic), created->outPublic);

  // The size 0xeb = 235 is 27 bytes up to the parameters, then 2 + 158 for the private part and 2
  // + 46 for the public part. Both parts are sent back just as Create returned them.
  tpm.Expect(Concat({Hex(std::string("8002 000000eb 00000157 80000000") + kPasswordArea), Sized(created->outPrivate),
                     Sized(created->outPublic)}),
             Hex(kLoadResponse));
  auto sealed = Load(tpm, *srk, Authorization::Password(), created->outPrivate, created->outPublic);
  ASSERT_TRUE(sealed) << sealed.error().Message();
  EXPECT_EQ(sealed->handle, 0x80000001u);
  EXPECT_EQ(base::HexEncode(sealed->name), "000b0ba474f7a7e7d85a88a088bf3ef37af7abec7554ff24645e62fe0a43c4ccc62b");

  tpm.Expect(Hex("8001 00000016 0000017a 00000001 80000000 00000040"), Hex(kGetHandlesResponse));
  auto handles = GetHandles(tpm, TPM_HT_TRANSIENT_FIRST, 64);
  ASSERT_TRUE(handles);
  EXPECT_EQ(*handles, (std::vector<uint32_t>{0x80000000, 0x80000001}));

  tpm.Expect(Hex(std::string("8002 0000001b 0000015e 80000001") + kPasswordArea), Hex(kUnsealResponse));
  auto unsealed = Unseal(tpm, *sealed, Authorization::Password());
  ASSERT_TRUE(unsealed) << unsealed.error().Message();
  EXPECT_EQ(*unsealed, Secret());

  tpm.Expect(Hex(std::string("8002 00000049 0000015d 80000001") + kPasswordArea + "0020" +
                 base::HexEncode(Bytes(32, 0xab)) + "0018 000b 8024 40000007 0000"),
             Hex(kSignResponse));
  // The name may be empty here because the password area carries no HMAC and the command sends
  // only the handle. With an HMAC session the name goes into the command hash and has to be right.
  const NamedHandle signingKey{0x80000001, {}};
  auto signature = SignECDSASHA256(tpm, signingKey, Authorization::Password(), Bytes(32, 0xab));
  ASSERT_TRUE(signature) << signature.error().Message();
  EXPECT_EQ(base::HexEncode(signature->r), "117b7793a6b4b15ff6466d9dcc1d02db16efe787b00f2a28ddcc0b5ec15d2530");
  EXPECT_EQ(base::HexEncode(signature->s), "37637ed8614d49e59acb020039030be8146b38c964550955b232abba6633c0ef");

  tpm.Expect(FlushCommand(0x80000001), kSuccess);
  EXPECT_TRUE(FlushContext(tpm, 0x80000001));

  tpm.Expect(Hex("8001 00000016 0000017a 00000006 00000105 00000002"), Hex(kGetPropertiesResponse));
  auto properties = GetTPMProperties(tpm, 0x105, 2);
  ASSERT_TRUE(properties);
  ASSERT_EQ(properties->size(), 2u);
  EXPECT_EQ((*properties)[0].property, 0x105u);
  EXPECT_EQ((*properties)[0].value, 0x49424d00u);  // "IBM"
  EXPECT_EQ((*properties)[1].property, 0x106u);
  EXPECT_EQ((*properties)[1].value, 0x53572020u);  // "SW  "
  EXPECT_TRUE(tpm.Done());
}

// The response is well formed but lists handles, capability 1, while properties are capability 6.
// Without the check, handles would be parsed as property pairs.
TEST(CommandTest, CapabilityMustBeTheOneAskedFor) {
  ScriptedTransport tpm;
  tpm.Then([](auto) { return Result<Bytes>(Hex(kGetHandlesResponse)); });
  auto r = GetTPMProperties(tpm, 0x100, 1);
  EXPECT_THAT(r,
              harness::FailedWithMessage("TPM2_GetCapability response: capability 0x00000001, asked for 0x00000006"));
}

TEST(CommandTest, UnusableResponseFlushesTheLoadedObject) {
  ScriptedTransport tpm;
  // A CreatePrimary response whose parameters stop inside outPublic.
  tpm.Then([](auto) { return Result<Bytes>(Hex("8002 00000019 00000000 80000000 00000002 005a 0000 01 0000")); });
  // The parameter area is just the length 005a, so 90 bytes are wanted and none are left. The
  // handle stands before the parameters and has already been read; since the caller gets no handle
  // on failure, CreatePrimary must flush the object itself or it would stay loaded.
  tpm.Expect(FlushCommand(0x80000000), kSuccess);
  auto r = CreatePrimary(tpm, TPM_RH_OWNER, SRKTemplate());
  EXPECT_THAT(r, harness::FailedWithMessage(
                     "TPM2_CreatePrimary response outPublic: TPM2B: 90 bytes needed at offset 2, 0 left"));
  EXPECT_TRUE(tpm.Done());
}

// Pins the limit at six sends for one command: five busy answers followed by success still
// succeed, while a sixth busy answer is handed to the caller with its code.
TEST(CommandTest, RetryCodesAreResubmitted) {
  for (uint32_t code : {0x922u, 0x908u, 0x90Au}) {
    SCOPED_TRACE(code);
    ScriptedTransport tpm;
    for (int i = 0; i < 5; ++i) tpm.Expect(FlushCommand(0x80000001), ErrorResponse(code));
    tpm.Expect(FlushCommand(0x80000001), kSuccess);
    EXPECT_TRUE(FlushContext(tpm, 0x80000001));
    EXPECT_EQ(tpm.sent.size(), 6u);

    ScriptedTransport busy;
    // Six answers are the whole script, so a seventh send would find it empty and fail the test.
    for (int i = 0; i < 6; ++i) busy.Expect(FlushCommand(0x80000001), ErrorResponse(code));
    auto r = FlushContext(busy, 0x80000001);
    ASSERT_FALSE(r);
    ASSERT_NE(r.error().As<ResponseCodeError>(), nullptr);
    EXPECT_EQ(r.error().As<ResponseCodeError>()->code, code);
    EXPECT_EQ(busy.sent.size(), 6u);
  }
}

// Codes outside the retry set must end the call after a single send. The number has to be
// available both in the message and as a ResponseCodeError.
TEST(CommandTest, OtherCodesAreReturnedAtOnce) {
  struct Case {
    uint32_t code;
    const char* message;
  } cases[] = {{0x101, "TPM returned error code 0x00000101"}, {0x1c4, "TPM returned error code 0x000001c4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ScriptedTransport tpm;
    tpm.Expect(FlushCommand(0x80000010), ErrorResponse(c.code));
    auto r = FlushContext(tpm, 0x80000010);
    ASSERT_THAT(r, harness::FailedWith(kErrResponseCode, c.message));
    ASSERT_NE(r.error().As<ResponseCodeError>(), nullptr);
    EXPECT_EQ(r.error().As<ResponseCodeError>()->code, c.code);
    EXPECT_EQ(tpm.sent.size(), 1u);
  }
}

// The script holds one step, so resending after a transport error would also fail the test, as an
// unexpected command.
TEST(CommandTest, TransportFailureIsReturned) {
  ScriptedTransport tpm;
  tpm.Then([](auto) { return Result<Bytes>(base::Error("connection reset")); });
  auto r = GetHandles(tpm, TPM_HT_TRANSIENT_FIRST, 1);
  EXPECT_THAT(r, harness::FailedWithMessage("connection reset"));
}

// The HMAC session side of the scripted TPM: it checks each command's HMAC as
// a TPM would and signs its responses.
class FakeSessionTPM {
 public:
  // Every start hands out this same handle. That works because a session ends with its command or
  // is flushed before the next one starts.
  static constexpr uint32_t kSession = 0x02000000;

  // The queued steps capture `this` and `tpm` is held by reference. Both objects must therefore
  // stay alive and in place until the script has run.
  explicit FakeSessionTPM(ScriptedTransport& tpm) : tpm_(tpm) {}

  // Expects TPM2_StartAuthSession with a fresh 32-byte nonceCaller.
  void ExpectStart() {
    tpm_.Then([this](std::span<const uint8_t> got) {
      // The nonce starts at offset 20: header 10, two handles of 4 and the length field of 2. It
      // is random, so it is taken from the command and put back into the expected bytes, which
      // leaves the other fields to be compared exactly.
      Bytes nonceCaller(got.begin() + 20, got.begin() + std::min<size_t>(got.size(), 52));
      EXPECT_EQ(base::HexEncode(got), base::HexEncode(Concat({Hex("8001 0000003b 00000176 40000007 40000007 0020"),
                                                              nonceCaller, Hex("0000 00 0010 000b")})));
      // Each start gets its own nonce, 32 bytes of 01, then 02 and so on. A client that kept the
      // nonce of an earlier session would produce a wrong command HMAC.
      nonceTPM_.assign(32, static_cast<uint8_t>(++starts_));
      return Result<Bytes>(Concat({Hex("8001 00000030 00000000"), Be32(kSession), Sized(nonceTPM_)}));
    });
  }

  // Expects `code` on `handle` (named `name`) with exactly `parameters`, and
  // answers with `outHandles` and `outParameters`; `corrupt` spoils the
  // response HMAC.
  void ExpectCommand(uint32_t code, uint32_t handle, Bytes name, Bytes parameters, std::vector<uint32_t> outHandles,
                     Bytes outParameters, bool corrupt = false) {
    tpm_.Then([=, this](std::span<const uint8_t> got) {
      // Header, one handle, authorizationSize, then the session's area.
      size_t at = 18;
      // Offsets inside the session area are: handle at 0, nonce length at 4, nonce at 6,
      // attributes at 38, HMAC length at 39 and HMAC at 41. The area ends at 73, and with the 18
      // bytes before it the parameters begin at 91.
      EXPECT_EQ(ReadBe32(got, at), kSession);
      EXPECT_EQ(ReadBe16(got, at + 4), 32);
      Bytes nonceCaller(got.begin() + at + 6, got.begin() + at + 38);
      EXPECT_EQ(got[at + 38], 0x00) << "continueSession must be clear";
      EXPECT_EQ(ReadBe16(got, at + 39), 32);
      Bytes hmac(got.begin() + at + 41, got.begin() + at + 73);
      // The nonce and HMAC are copied from the received command, so this comparison covers
      // everything else, including trailing bytes. The HMAC is judged separately below.
      Bytes want =
          Concat({Hex("8002"), Be32(static_cast<uint32_t>(18 + 73 + parameters.size())), Be32(code), Be32(handle),
                  Be32(73), Be32(kSession), Sized(nonceCaller), Hex("00"), Sized(hmac), parameters});
      EXPECT_EQ(base::HexEncode(got), base::HexEncode(want));
      // The stored nonce is empty before the first command, so the first comparison passes. From
      // then on, a nonce repeated in the next command seen here is a failure.
      EXPECT_NE(nonceCaller, lastNonceCaller_) << "nonceCaller must be fresh";
      lastNonceCaller_ = nonceCaller;

      uint8_t attributes = 0;
      // The hash covers the object's name and not its handle, so a client using the wrong name for
      // the right handle is caught here even though the command bytes match.
      auto cpHash = crypto::SHA256(Concat({Be32(code), name, parameters}));
      // The order of the nonces matters: the sender's newer nonce comes first, so the command uses
      // caller then TPM and the response below uses TPM then caller.
      auto expected = crypto::HMACSHA256({}, {cpHash, nonceCaller, nonceTPM_, {&attributes, 1}});
      EXPECT_EQ(base::HexEncode(hmac), base::HexEncode(expected)) << "command HMAC";

      Bytes newNonceTPM(32, 0xc0);
      // The response hash starts with the response code, here 0, and the command code. Returned
      // handles are not part of it and go into the body ahead of parameterSize.
      auto rpHash = crypto::SHA256(Concat({Be32(0), Be32(code), outParameters}));
      auto responseHMAC = crypto::HMACSHA256({}, {rpHash, newNonceTPM, nonceCaller, {&attributes, 1}});
      // Flipping one bit of the last byte keeps the response well formed, so the HMAC comparison
      // alone can reject it.
      if (corrupt) responseHMAC[31] ^= 0x01;
      Bytes body;
      for (uint32_t h : outHandles) body = Concat({body, Be32(h)});
      body = Concat({body, Be32(static_cast<uint32_t>(outParameters.size())), outParameters, Sized(newNonceTPM),
                     Hex("00"), Sized(responseHMAC)});
      return Result<Bytes>(Concat({Hex("8002"), Be32(static_cast<uint32_t>(10 + body.size())), Be32(0), body}));
    });
  }

 private:
  ScriptedTransport& tpm_;
  // Written when a start step runs and read when a command step runs. An ExpectCommand whose
  // session start has not yet gone through would check against an old or empty nonce.
  Bytes nonceTPM_;
  Bytes lastNonceCaller_;
  int starts_ = 0;
};

NamedHandle RecordedSRK() { return {0x80000000, Hex(kSRKName)}; }

// The parameter areas of the recorded responses (past the handles and parameterSize).
Bytes ParametersOf(const char* response, size_t handles) {
  Bytes bytes = Hex(response);
  // parameterSize follows the 10-byte header and the handles. For the Load response with one
  // handle it sits at offset 14 and holds 0x24, so bytes 18 to 53 are returned. The recorded
  // password area after them is dropped, because the fake writes its own session area.
  size_t at = 10 + 4 * handles;
  uint32_t size = ReadBe32(bytes, at);
  return Bytes(bytes.begin() + at + 4, bytes.begin() + at + 4 + size);
}

// The same parameter bytes as in the password replay of Create. The kind of authorisation changes
// the area before the parameters, not the parameters themselves.
Bytes SealedCreateParameters() {
  return Concat({Hex("0024 0000 0020"), Secret(), Hex("000e"), Hex(kSealedObjectTemplateWire), Hex("0000 00000000")});
}

// One HMACSession object serves three commands, yet each must be preceded by a new
// TPM2_StartAuthSession. That gives six sends, three starts and three commands.
TEST(HMACSessionTest, EachCommandGetsItsOwnSession) {
  ScriptedTransport tpm;
  FakeSessionTPM fake(tpm);
  HMACSession session(tpm);
  fake.ExpectStart();
  fake.ExpectCommand(0x153, 0x80000000, Hex(kSRKName), SealedCreateParameters(), {}, ParametersOf(kCreateResponse, 0));
  auto created = Create(tpm, RecordedSRK(), Authorization::HMAC(session), Secret(), SealedObjectTemplate());
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_EQ(base::HexEncode(created->outPublic), kSealedPublic);

  fake.ExpectStart();
  Bytes loadParameters = Concat({Sized(created->outPrivate), Sized(created->outPublic)});
  fake.ExpectCommand(0x157, 0x80000000, Hex(kSRKName), loadParameters, {0x80000001}, ParametersOf(kLoadResponse, 1));
  auto loaded = Load(tpm, RecordedSRK(), Authorization::HMAC(session), created->outPrivate, created->outPublic);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_EQ(loaded->handle, 0x80000001u);

  fake.ExpectStart();
  // The name parsed from the Load response goes into both sides' command hash, so this step also
  // shows that Load returns a name usable for authorisation.
  fake.ExpectCommand(0x15e, 0x80000001, loaded->name, {}, {}, ParametersOf(kUnsealResponse, 0));
  auto unsealed = Unseal(tpm, *loaded, Authorization::HMAC(session));
  ASSERT_TRUE(unsealed) << unsealed.error().Message();
  EXPECT_EQ(*unsealed, Secret());
  // No flush: the TPM dropped each session after its command.
  EXPECT_TRUE(tpm.Done());
  EXPECT_EQ(tpm.sent.size(), 6u);
}

// Unseal must withhold its data when the response HMAC is wrong. The shortened name does no harm,
// since it is only hashed and both sides use the same bytes.
TEST(HMACSessionTest, ResponseHMACMismatchIsDetected) {
  ScriptedTransport tpm;
  FakeSessionTPM fake(tpm);
  HMACSession session(tpm);
  fake.ExpectStart();
  fake.ExpectCommand(0x15e, 0x80000001, Hex("000b0ba474f7"), {}, {}, ParametersOf(kUnsealResponse, 0),
                     /*corrupt=*/true);
  auto r = Unseal(tpm, {0x80000001, Hex("000b0ba474f7")}, Authorization::HMAC(session));
  EXPECT_THAT(r, harness::FailedWithMessage("TPM response HMAC does not match"));
  EXPECT_TRUE(tpm.Done());

  // A loaded object whose response fails the check is flushed; the session
  // is gone with the command.
  fake.ExpectStart();
  fake.ExpectCommand(0x157, 0x80000000, Hex(kSRKName), Hex("0001 aa 0001 bb"), {0x80000001},
                     ParametersOf(kLoadResponse, 1), /*corrupt=*/true);
  tpm.Expect(FlushCommand(0x80000001), kSuccess);
  auto loaded = Load(tpm, RecordedSRK(), Authorization::HMAC(session), Hex("aa"), Hex("bb"));
  EXPECT_THAT(loaded, harness::FailedWithMessage("TPM response HMAC does not match"));
  EXPECT_TRUE(tpm.Done());
}

// Only a command that succeeds ends the session in the TPM. After an error response the session is
// still loaded, so the client has to flush it before returning the original error.
TEST(HMACSessionTest, FailedCommandFlushesTheSession) {
  ScriptedTransport tpm;
  FakeSessionTPM fake(tpm);
  HMACSession session(tpm);
  fake.ExpectStart();
  tpm.Then([](auto) { return Result<Bytes>(ErrorResponse(0x98e)); });
  tpm.Expect(FlushCommand(FakeSessionTPM::kSession), kSuccess);
  auto r = Unseal(tpm, {0x80000001, Hex("000b")}, Authorization::HMAC(session));
  EXPECT_THAT(r, harness::FailedWithMessage("TPM returned error code 0x0000098e"));
  EXPECT_TRUE(tpm.Done());

  // The next use starts a new session.
  fake.ExpectStart();
  fake.ExpectCommand(0x15e, 0x80000001, Hex("000b"), {}, {}, ParametersOf(kUnsealResponse, 0));
  EXPECT_TRUE(Unseal(tpm, {0x80000001, Hex("000b")}, Authorization::HMAC(session)));
  EXPECT_TRUE(tpm.Done());
}

// The resend must repeat the bytes, nonce and HMAC included, rather than start another session.
// The three sends are the start, the refused attempt and its repeat.
TEST(HMACSessionTest, RetryResendsTheSameCommand) {
  ScriptedTransport tpm;
  FakeSessionTPM fake(tpm);
  HMACSession session(tpm);
  fake.ExpectStart();
  tpm.Then([](auto) { return Result<Bytes>(ErrorResponse(0x922)); });
  // The first attempt was answered by a plain step, so the fake sees this nonce for the first time
  // and its freshness check does not object to the repeat.
  fake.ExpectCommand(0x15e, 0x80000001, Hex("000b"), {}, {}, ParametersOf(kUnsealResponse, 0));
  EXPECT_TRUE(Unseal(tpm, {0x80000001, Hex("000b")}, Authorization::HMAC(session)));
  ASSERT_EQ(tpm.sent.size(), 3u);
  EXPECT_EQ(tpm.sent[1], tpm.sent[2]);
}

// With no session there is nothing to authorise with and nothing to flush, so the start must be
// the only command sent.
TEST(HMACSessionTest, SessionStartFailureStopsTheCommand) {
  ScriptedTransport tpm;
  HMACSession session(tpm);
  tpm.Then([](auto) { return Result<Bytes>(ErrorResponse(0x903)); });
  auto r = Unseal(tpm, {0x80000001, Hex("000b")}, Authorization::HMAC(session));
  EXPECT_THAT(r, harness::FailedWithMessage("TPM returned error code 0x00000903"));
  EXPECT_EQ(tpm.sent.size(), 1u);
}

// Against the main simulator of the swtpm fixture; each test must leave no
// object or session loaded.
class LiveTPMTest : public ::testing::Test {
 protected:
  // A failed ASSERT returns from SetUp with tpm_ still null, which is the case TearDown tests for
  // first.
  void SetUp() override {
    auto sims = harness::FixtureSimulators();
    ASSERT_TRUE(sims) << sims.error().Message();
    scoped_.emplace(sims->main);
    auto opened = OpenTransport();
    ASSERT_TRUE(opened) << opened.error().Message();
    tpm_ = std::move(*opened);
  }

  // Runs after the test body's Flush guards have gone out of scope, so handles still listed here
  // are ones the test or the client forgot. At most 64 are requested for each kind, objects and
  // sessions.
  void TearDown() override {
    if (tpm_ == nullptr) return;
    for (uint32_t first : {TPM_HT_TRANSIENT_FIRST, TPM_HT_LOADED_SESSION_FIRST}) {
      auto left = GetHandles(*tpm_, first, 64);
      ASSERT_TRUE(left) << left.error().Message();
      EXPECT_TRUE(left->empty()) << "left loaded: " << left->size() << " handles from " << std::hex << first;
    }
    EXPECT_TRUE(tpm_->Close());
  }

  // Flushes `handle` at the end of the scope, whatever the test's outcome.
  struct Flush {
    Transport& tpm;
    uint32_t handle;
    // Uses EXPECT because gtest's ASSERT macros return from the function and cannot be used in a
    // destructor. Guards run in reverse order of declaration, so a child is flushed before its
    // parent.
    ~Flush() { EXPECT_TRUE(FlushContext(tpm, handle)); }
  };

  // Declared before tpm_ so that it is destroyed after it, keeping the scope in place for as long
  // as the transport exists.
  std::optional<harness::ScopedTPM> scoped_;
  std::unique_ptr<Transport> tpm_;
};

// The name is a digest over the public area, which includes the public point, so equal names mean
// the same key was derived twice. The handles differ because both copies are loaded at once.
TEST_F(LiveTPMTest, StorageRootKeyIsTheSameEachTime) {
  auto first = CreatePrimary(*tpm_, TPM_RH_OWNER, SRKTemplate());
  ASSERT_TRUE(first) << first.error().Message();
  Flush flushFirst{*tpm_, first->handle};
  auto second = CreatePrimary(*tpm_, TPM_RH_OWNER, SRKTemplate());
  ASSERT_TRUE(second) << second.error().Message();
  Flush flushSecond{*tpm_, second->handle};
  EXPECT_NE(first->handle, second->handle);
  EXPECT_EQ(first->name.size(), 34u);
  EXPECT_EQ(base::HexEncode(first->name), base::HexEncode(second->name));
}

// Has a real TPM check the HMACs, which the fake computes with its own formula, so a misreading
// shared by client and fake would show up here. The random secret rules out a fixed answer.
TEST_F(LiveTPMTest, SealsAndUnsealsWithHMACSessions) {
  auto srk = CreatePrimary(*tpm_, TPM_RH_OWNER, SRKTemplate());
  ASSERT_TRUE(srk) << srk.error().Message();
  Flush flushSRK{*tpm_, srk->handle};
  HMACSession session(*tpm_);
  Bytes secret(32);
  crypto::RandomBytes(secret);
  auto created = Create(*tpm_, *srk, Authorization::HMAC(session), secret, SealedObjectTemplate());
  ASSERT_TRUE(created) << created.error().Message();
  auto loaded = Load(*tpm_, *srk, Authorization::HMAC(session), created->outPrivate, created->outPublic);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  Flush flushLoaded{*tpm_, loaded->handle};
  auto unsealed = Unseal(*tpm_, *loaded, Authorization::HMAC(session));
  ASSERT_TRUE(unsealed) << unsealed.error().Message();
  EXPECT_EQ(*unsealed, secret);
}

// The body only checks that Create was refused with a response code. That the session was flushed
// is checked by TearDown, which fails if a session handle is left.
TEST_F(LiveTPMTest, FailedCommandLeavesNoSession) {
  auto srk = CreatePrimary(*tpm_, TPM_RH_OWNER, SRKTemplate());
  ASSERT_TRUE(srk) << srk.error().Message();
  Flush flushSRK{*tpm_, srk->handle};
  HMACSession session(*tpm_);
  // The TPM refuses caller data for an object whose sensitive data it is to make.
  Public both = SealedObjectTemplate();
  both.objectAttributes |= kSensitiveDataOrigin;
  auto r = Create(*tpm_, *srk, Authorization::HMAC(session), Bytes(8, 1), both);
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().As<ResponseCodeError>(), nullptr) << r.error().Message();
}

TEST_F(LiveTPMTest, SignsWithAnECCKey) {
  auto srk = CreatePrimary(*tpm_, TPM_RH_OWNER, SRKTemplate());
  ASSERT_TRUE(srk) << srk.error().Message();
  Flush flushSRK{*tpm_, srk->handle};
  // No sensitive data is passed because the template sets kSensitiveDataOrigin, so the TPM makes
  // the private key itself.
  auto created = Create(*tpm_, *srk, Authorization::Password(), {}, AttestationKeyTemplate());
  ASSERT_TRUE(created) << created.error().Message();
  auto pub = UnmarshalPublic(created->outPublic);
  ASSERT_TRUE(pub) << pub.error().Message();
  EXPECT_EQ(pub->uniqueX.size(), 32u);
  EXPECT_EQ(pub->uniqueY.size(), 32u);
  auto key = Load(*tpm_, *srk, Authorization::Password(), created->outPrivate, created->outPublic);
  ASSERT_TRUE(key) << key.error().Message();
  Flush flushKey{*tpm_, key->handle};
  auto digest = crypto::SHA256(base::AsBytes("message"));
  auto signature = SignECDSASHA256(*tpm_, *key, Authorization::Password(), digest);
  ASSERT_TRUE(signature) << signature.error().Message();
  EXPECT_FALSE(signature->r.empty());
  // A P-256 signature value fits in 32 bytes. The bound is an upper limit, as the test does not
  // require a fixed length.
  EXPECT_LE(signature->r.size(), 32u);
  EXPECT_FALSE(signature->s.empty());
  EXPECT_LE(signature->s.size(), 32u);
}

// The value is four characters packed into a uint32_t. Writing it back in big-endian order gives
// 32 2e 30 00, which is "2.0" and a zero byte.
TEST_F(LiveTPMTest, FamilyIndicatorIsTwoPointZero) {
  auto properties = GetTPMProperties(*tpm_, 0x100, 1);
  ASSERT_TRUE(properties) << properties.error().Message();
  ASSERT_FALSE(properties->empty());
  EXPECT_EQ((*properties)[0].property, 0x100u);
  EXPECT_EQ(Be32((*properties)[0].value), Concat({base::AsBytes("2.0"), Hex("00")}));
}

// Nothing is loaded at this handle, so the simulator rejects the flush. It uses the handle and one
// of the codes of the scripted OtherCodesAreReturnedAtOnce, tying that script to what a TPM
// answers.
TEST_F(LiveTPMTest, ErrorCodeComesBackWithItsNumber) {
  auto r = FlushContext(*tpm_, 0x80000010);
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().As<ResponseCodeError>(), nullptr);
  EXPECT_EQ(r.error().As<ResponseCodeError>()->code, 0x1c4u);
  EXPECT_EQ(r.error().Message(), "TPM returned error code 0x000001c4");
}

TEST(CommandTest, UnsealedSecretIsWipedWhenTheResponseIsRefused) {
  Bytes secret(32);
  crypto::RandomBytes(secret);
  // One byte too many after outData: the parse fails with the secret read.
  Bytes parameters = Concat({Sized(secret), Hex("00")});
  // The total is 54 bytes: header 10, parameterSize 4, parameters 35 (2 + 32 + 1) and password
  // session area 5. The sizes are consistent, so the extra byte is noticed only after outData has
  // been read.
  Bytes response = Concat({Hex("8002"), Be32(static_cast<uint32_t>(10 + 4 + parameters.size() + 5)), Be32(0),
                           Be32(static_cast<uint32_t>(parameters.size())), parameters, Hex("0000 01 0000")});
  ScriptedTransport tpm;
  // By reference: a copy in the script would be freed with the step.
  tpm.Then([&response](auto) { return Result<Bytes>(response); });
  // Started after the test has built its own copies of the secret. Those stay alive until after
  // End, so the blocks freed in between are the ones used during the Unseal call.
  FreedMemoryWatch watch(secret);
  auto r = Unseal(tpm, {0x80000001, Hex("000b")}, Authorization::Password());
  FreedMemoryFindings f = watch.End();
  EXPECT_THAT(r, harness::FailedWithMessage("TPM2_Unseal response: 1 bytes left over"));
  EXPECT_EQ(f.blocksWithSecret, 0u);
}

// Hands every command it is given and every response it returns to the
// freed-memory watch, and counts those that carry the secret. The first
// command of the code given to RetryOnce is answered with TPM_RC_RETRY, as a
// busy TPM does, so that every attempt passes by; the others go to the
// simulator.
class RecordingTransport final : public Transport {
 public:
  // Keeps a view of the secret, not a copy, so the caller's buffer must outlive this object and
  // must not be resized.
  RecordingTransport(Transport& tpm, std::span<const uint8_t> secret) : tpm_(tpm), secret_(secret) {}

  void RetryOnce(uint32_t code) { retry_ = code; }

  Result<Bytes> Send(std::span<const uint8_t> command) override {
    // The command is tracked before it is answered, so the buffer is on record even when the
    // answer is an error or a retry.
    FreedMemoryWatch::Track(command.data());
    if (Carries(command)) ++commandsWithSecret;
    Result<Bytes> response = base::Error("no response");
    // The command code lies at offset 6, after the 2-byte tag and 4-byte size; the length check
    // guards that read. Clearing `retry_` makes the refusal happen once, and the simulator does
    // not see the refused attempt.
    if (retry_.has_value() && command.size() >= 10 && ReadBe32(command, 6) == *retry_) {
      retry_.reset();
      response = ErrorResponse(TPM_RC_RETRY);
    } else {
      response = tpm_.Send(command);
    }
    if (response) {
      // Registers the buffer that is handed on to the caller, so the client is the one expected to
      // wipe it. The made-up retry answer is tracked as well.
      FreedMemoryWatch::Track(response->data());
      if (Carries(*response)) ++responsesWithSecret;
    }
    return response;
  }
  // Leaves the wrapped transport open, because the fixture owns it and still needs it for flushing
  // and for TearDown.
  Result<void> Close() override { return {}; }

  int commandsWithSecret = 0;
  int responsesWithSecret = 0;

 private:
  // Finds the secret only as one unbroken run of bytes. The secret must not be empty, since an
  // empty pattern would be found in any non-empty buffer.
  bool Carries(std::span<const uint8_t> bytes) const {
    return std::search(bytes.begin(), bytes.end(), secret_.begin(), secret_.end()) != bytes.end();
  }

  Transport& tpm_;
  std::span<const uint8_t> secret_;
  std::optional<uint32_t> retry_;
};

// Requiring at least one tracked buffer keeps the check from passing when nothing went through the
// recorder. Buffers not yet freed count as failures too: with 5 tracked, 3 freed zeroed and 1
// freed dirty, the message reports 1 not freed.
void ExpectAllWiped(const FreedMemoryFindings& f) {
  EXPECT_FALSE(f.overflowed);
  EXPECT_GT(f.tracked, 0u);
  EXPECT_EQ(f.freedZeroed, f.tracked) << f.freedDirty << " freed holding data, "
                                      << f.tracked - f.freedZeroed - f.freedDirty << " not freed";
  EXPECT_EQ(f.blocksWithSecret, 0u) << "freed blocks still holding the secret";
}

TEST_F(LiveTPMTest, SealedSecretIsWipedFromEveryCommandBuffer) {
  auto srk = CreatePrimary(*tpm_, TPM_RH_OWNER, SRKTemplate());
  ASSERT_TRUE(srk) << srk.error().Message();
  Flush flushSRK{*tpm_, srk->handle};
  Bytes secret(32);
  crypto::RandomBytes(secret);
  RecordingTransport recording(*tpm_, secret);
  recording.RetryOnce(TPM_CC_Create);
  // The session is tied to the recorder, so its start command is tracked too. That command does
  // not carry the armed code and passes to the simulator, leaving the retry for Create itself.
  HMACSession session(recording);
  FreedMemoryWatch watch(secret);
  auto created = Create(recording, *srk, Authorization::HMAC(session), secret, SealedObjectTemplate());
  // Ends the watch before the results are examined, so that memory used by the assertions does not
  // enter the findings.
  FreedMemoryFindings f = watch.End();
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_EQ(recording.commandsWithSecret, 2) << "the first attempt and its resubmission";
  ExpectAllWiped(f);
}

TEST_F(LiveTPMTest, UnsealedSecretIsWipedFromEveryResponseBuffer) {
  auto srk = CreatePrimary(*tpm_, TPM_RH_OWNER, SRKTemplate());
  ASSERT_TRUE(srk) << srk.error().Message();
  Flush flushSRK{*tpm_, srk->handle};
  Bytes secret(32);
  crypto::RandomBytes(secret);
  auto created = Create(*tpm_, *srk, Authorization::Password(), secret, SealedObjectTemplate());
  ASSERT_TRUE(created) << created.error().Message();
  auto loaded = Load(*tpm_, *srk, Authorization::Password(), created->outPrivate, created->outPublic);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  Flush flushLoaded{*tpm_, loaded->handle};
  // Created after sealing and loading, which go over the plain transport, so the recorder sees
  // nothing but the Unseal exchange.
  RecordingTransport recording(*tpm_, secret);
  recording.RetryOnce(TPM_CC_Unseal);
  FreedMemoryWatch watch(secret);
  auto unsealed = Unseal(recording, *loaded, Authorization::Password());
  // `unsealed` still holds the secret at this point and is meant to. It is freed after the watch
  // has ended, so it is not taken for a leaked copy.
  FreedMemoryFindings f = watch.End();
  ASSERT_TRUE(unsealed) << unsealed.error().Message();
  EXPECT_EQ(*unsealed, secret);
  // Two responses pass by, but the retry answer is a bare header, so just the second one carries
  // the secret.
  EXPECT_EQ(recording.responsesWithSecret, 1);
  ExpectAllWiped(f);
}

}  // namespace
}  // namespace tpm2
