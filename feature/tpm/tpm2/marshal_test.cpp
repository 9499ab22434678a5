#include "feature/tpm/tpm2/marshal_internal.h"
#include "feature/tpm/tpm2/hex_test.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "harness/result_matchers.h"

namespace tpm2 {
namespace {

using base::Bytes;
using base::Result;

// Turns success into "ok", so one string comparison checks the outcome and an unexpected failure
// prints its own message.
std::string MessageOf(const Result<void>& r) { return r ? "ok" : r.error().Message(); }

// The seven bytes all differ and the buffer has no slack, so a swapped byte, a wrong width or a
// gap between values shows up. The offset runs 0, 1, 3, 7.
TEST(MarshalTest, IntegersAreBigEndian) {
  Bytes buffer(7);
  size_t offset = 0;
  ASSERT_TRUE(MarshalUint8(0x01, buffer, offset));
  ASSERT_TRUE(MarshalUint16(0x0203, buffer, offset));
  ASSERT_TRUE(MarshalUint32(0x04050607, buffer, offset));
  EXPECT_EQ(offset, 7u);
  EXPECT_EQ(buffer, Hex("01 0203 04050607"));

  // The writers left the offset at 7, the end of the buffer, so it must go back to 0 before the
  // same bytes are read.
  offset = 0;
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  ASSERT_TRUE(UnmarshalUint8(buffer, offset, u8));
  ASSERT_TRUE(UnmarshalUint16(buffer, offset, u16));
  ASSERT_TRUE(UnmarshalUint32(buffer, offset, u32));
  EXPECT_EQ(offset, 7u);
  EXPECT_EQ(u8, 0x01);
  EXPECT_EQ(u16, 0x0203);
  EXPECT_EQ(u32, 0x04050607u);
}

// The value to encode is bound inside `marshal`, which lets structures of different types share
// one table and one loop.
struct MarshalCase {
  const char* name;
  std::function<Result<void>(std::span<uint8_t>, size_t&)> marshal;
  std::string wire;
};

std::vector<MarshalCase> MarshalCases() {
  Public keyedHash;
  keyedHash.type = TPM_ALG_KEYEDHASH;
  keyedHash.objectAttributes = 0x452;
  keyedHash.scheme = {TPM_ALG_HMAC, TPM_ALG_SHA256};
  keyedHash.uniqueX = Hex("aabb");
  return {
      {"UINT32", [](auto b, size_t& at) { return MarshalUint32(0xdeadbeef, b, at); }, "deadbeef"},
      {"raw", [](auto b, size_t& at) { return MarshalRaw(Hex("0102"), b, at); }, "0102"},
      {"TPM2B", [](auto b, size_t& at) { return MarshalTPM2B(Hex("aabbcc"), b, at); }, "0003 aabbcc"},
      {"empty TPM2B", [](auto b, size_t& at) { return MarshalTPM2B({}, b, at); }, "0000"},
      {"TPMT_SYM_DEF_OBJECT",
       [](auto b, size_t& at) {
         return MarshalTPMTSymDefObject({TPM_ALG_AES, 128, TPM_ALG_CFB}, b, at);
       },
       "0006 0080 0043"},
      {"TPMT_SYM_DEF_OBJECT null", [](auto b, size_t& at) { return MarshalTPMTSymDefObject({}, b, at); }, "0010"},
      {"TPMT_ECC_SCHEME",
       [](auto b, size_t& at) {
         return MarshalTPMTECCScheme({TPM_ALG_ECDSA, TPM_ALG_SHA256}, b, at);
       },
       "0018 000b"},
      {"TPMT_KDF_SCHEME null", [](auto b, size_t& at) { return MarshalTPMTKDFScheme({}, b, at); }, "0010"},
      {"TPMT_KEYEDHASH_SCHEME",
       [](auto b, size_t& at) {
         return MarshalTPMTKeyedHashScheme({TPM_ALG_HMAC, TPM_ALG_SHA256}, b, at);
       },
       "0005 000b"},
      {"TPM2B_PUBLIC", [=](auto b, size_t& at) { return MarshalTPM2BPublic(keyedHash, b, at); },
       "0012 0008 000b 00000452 0000 0005 000b 0002 aabb"},
      {"TPM2B_SENSITIVE_CREATE", [](auto b, size_t& at) { return MarshalTPM2BSensitiveCreate(Hex("0102"), b, at); },
       "0006 0000 0002 0102"},
      {"TPMT_TK_HASHCHECK",
       [](auto b, size_t& at) {
         return MarshalTPMTTk({TPM_ST_HASHCHECK, TPM_RH_NULL, {}}, b, at);
       },
       "8024 40000007 0000"},
      {"TPMS_AUTH_COMMAND",
       [](auto b, size_t& at) {
         return MarshalTPMSAuthCommand({0x02000000, Hex("0102"), 0x01, Hex("03")}, b, at);
       },
       "02000000 0002 0102 01 0001 03"},
  };
}

// Starting at offset 1 catches a writer that ignores the offset and writes at the front of the
// buffer.
TEST(MarshalTest, WritesExactBytes) {
  for (const MarshalCase& c : MarshalCases()) {
    SCOPED_TRACE(c.name);
    Bytes want = Hex(c.wire);
    // One 0xee byte stays on either side of the encoding as a guard. Both must survive, which
    // shows that the writer stayed within its own length.
    Bytes buffer(want.size() + 2, 0xee);
    size_t offset = 1;
    ASSERT_TRUE(c.marshal(buffer, offset));
    EXPECT_EQ(offset, 1 + want.size());
    EXPECT_EQ(Bytes(buffer.begin() + 1, buffer.begin() + 1 + want.size()), want);
    EXPECT_EQ(buffer.front(), 0xee);
    EXPECT_EQ(buffer.back(), 0xee);
  }
}

// Nested structures are the hard case: inner parts may already have been written when a later one
// finds no room, and the caller's offset must still be where it began.
TEST(MarshalTest, EveryShortBufferFailsAndKeepsTheOffset) {
  for (const MarshalCase& c : MarshalCases()) {
    SCOPED_TRACE(c.name);
    size_t need = Hex(c.wire).size();
    for (size_t room = 0; room < need; ++room) {
      SCOPED_TRACE(room);
      // The leading byte is skipped by offset 1, so the writer has exactly `room` bytes, from none
      // up to one too few.
      Bytes buffer(1 + room);
      size_t offset = 1;
      Result<void> r = c.marshal(buffer, offset);
      ASSERT_FALSE(r);
      EXPECT_EQ(offset, 1u);
      // An outer structure puts its name in front of the inner message, so this fragment is found
      // at whatever depth the space ran out.
      EXPECT_NE(r.error().Message().find(" needed at offset "), std::string::npos) << r.error().Message();
    }
  }
}

TEST(MarshalTest, BoundsChecksDoNotOverflow) {
  Bytes buffer(8);
  const size_t farAway = std::numeric_limits<size_t>::max() - 1;
  size_t offset = farAway;
  uint32_t u32 = 7;
  Result<void> r = UnmarshalUint32(buffer, offset, u32);
  EXPECT_EQ(MessageOf(r), "UINT32: 4 bytes needed at offset " + std::to_string(farAway) + ", 0 left");
  EXPECT_EQ(offset, farAway);
  EXPECT_EQ(u32, 7u);
  r = MarshalTPM2B(Hex("01"), buffer, offset);
  EXPECT_EQ(MessageOf(r), "TPM2B: 3 bytes needed at offset " + std::to_string(farAway) + ", 0 left");
  EXPECT_EQ(offset, farAway);
}

TEST(MarshalTest, TPM2BSizeMustFitSixteenBits) {
  Bytes buffer(70000);
  size_t offset = 0;
  EXPECT_EQ(MessageOf(MarshalTPM2B(Bytes(65536), buffer, offset)), "TPM2B: 65536 bytes do not fit a 16-bit size");
  EXPECT_EQ(offset, 0u);
  ASSERT_TRUE(MarshalTPM2B(Bytes(65535), buffer, offset));
  EXPECT_EQ(offset, 65537u);
}

TEST(MarshalTest, RefusesSelectorsWithOtherLayouts) {
  Bytes buffer(64);
  Public rsa;
  rsa.type = TPM_ALG_RSA;
  Public xor_;
  xor_.type = TPM_ALG_KEYEDHASH;
  xor_.scheme = {TPM_ALG_XOR, TPM_ALG_SHA256};
  Public ecdaa;
  ecdaa.type = TPM_ALG_ECC;
  ecdaa.scheme = {TPM_ALG_ECDAA, TPM_ALG_SHA256};
  struct Case {
    const Public* pub;
    const char* want;
  } cases[] = {
      {&rsa, "TPMT_PUBLIC: type 0x0001 is not supported"},
      {&xor_, "TPMT_PUBLIC scheme: TPMT_KEYEDHASH_SCHEME: XOR is not supported"},
      {&ecdaa, "TPMT_PUBLIC scheme: TPMT_ECC_SCHEME: ECDAA is not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    size_t offset = 0;
    EXPECT_EQ(MessageOf(MarshalTPMTPublic(*c.pub, buffer, offset)), c.want);
    EXPECT_EQ(offset, 0u);
  }
}

// A valid encoding of each type, with its unmarshaller.
struct UnmarshalCase {
  const char* name;
  std::string wire;
  // The parsed value is dropped inside the function, so the table tests see only the result and
  // the offset.
  std::function<Result<void>(std::span<const uint8_t>, size_t&)> unmarshal;
};

// T is named at the call and fixes the signature `fn` must have. The output is built in place and
// never copied, so the move-only UnsealParameters works too.
template <typename T>
std::function<Result<void>(std::span<const uint8_t>, size_t&)> Into(Result<void> (*fn)(std::span<const uint8_t>,
                                                                                       size_t&, T&)) {
  return [fn](std::span<const uint8_t> b, size_t& at) {
    T out{};
    return fn(b, at, out);
  };
}

// A TPM2B_NAME (SHA-256 and a digest) and two small public areas.
constexpr const char* kName = "0022 000b 7dd8d4c1bc13ac3e4ab2ab5b0ba4d2aad34bd48f25b2b9fc9e2a1ab8a4e1f11a";
constexpr const char* kECCPublic =
    "0023 000b 00030472 0000 0006 0080 0043 0010 0003 0010 "
    "0004 01020304 0004 05060708";
// Here the scheme follows the policy directly, with no symmetric, curve or KDF field, and unique
// is a single sized value.
constexpr const char* kKeyedHashPublic = "0008 000b 00000452 0002 abcd 0005 000b 0003 010203";

std::vector<UnmarshalCase> UnmarshalCases() {
  std::string creation = std::string("0004 00000000 0020 ") + std::string(64, '1') + " 8021 40000001 0002 abcd ";
  return {
      {"UINT8", "7f", Into<uint8_t>(UnmarshalUint8)},
      {"UINT16", "7fff", Into<uint16_t>(UnmarshalUint16)},
      {"UINT32", "7fffffff", Into<uint32_t>(UnmarshalUint32)},
      {"TPM2B", "0003 aabbcc", Into<Bytes>(UnmarshalTPM2B)},
      {"TPMT_SYM_DEF_OBJECT", "0006 0080 0043", Into<SymDefObject>(UnmarshalTPMTSymDefObject)},
      {"TPMT_ECC_SCHEME", "0018 000b", Into<Scheme>(UnmarshalTPMTECCScheme)},
      {"TPMT_KDF_SCHEME", "0020 000b", Into<Scheme>(UnmarshalTPMTKDFScheme)},
      {"TPMT_KEYEDHASH_SCHEME", "0005 000b", Into<Scheme>(UnmarshalTPMTKeyedHashScheme)},
      {"TPMT_PUBLIC ECC", kECCPublic, Into<Public>(UnmarshalTPMTPublic)},
      {"TPMT_PUBLIC KEYEDHASH", kKeyedHashPublic, Into<Public>(UnmarshalTPMTPublic)},
      {"TPMT_TK", "8021 40000001 0002 abcd", Into<Ticket>(UnmarshalTPMTTk)},
      {"TPMT_SIGNATURE", "0018 000b 0002 0102 0003 030405", Into<ECDSASignature>(UnmarshalTPMTSignature)},
      {"TPMS_CAPABILITY_DATA handles", "00000001 00000002 80000000 80000001",
       Into<CapabilityData>(UnmarshalTPMSCapabilityData)},
      {"TPMS_CAPABILITY_DATA properties", "00000006 00000001 00000100 322e3000",
       Into<CapabilityData>(UnmarshalTPMSCapabilityData)},
      {"TPMS_AUTH_RESPONSE", "0002 0102 00 0002 0304", Into<AuthResponse>(UnmarshalTPMSAuthResponse)},
      {"TPM2_StartAuthSession response", "0002 0102",
       Into<StartAuthSessionParameters>(UnmarshalStartAuthSessionParameters)},
      {"TPM2_CreatePrimary response", "0003 aabbcc " + creation + kName,
       Into<CreatePrimaryParameters>(UnmarshalCreatePrimaryParameters)},
      {"TPM2_Create response", "0002 0102 0003 aabbcc " + creation, Into<CreateParameters>(UnmarshalCreateParameters)},
      {"TPM2_Load response", kName, Into<LoadParameters>(UnmarshalLoadParameters)},
      {"TPM2_Unseal response", "0002 0102", Into<UnsealParameters>(UnmarshalUnsealParameters)},
      {"TPM2_Sign response", "0018 000b 0001 01 0001 02", Into<SignParameters>(UnmarshalSignParameters)},
      {"TPM2_GetCapability response", "01 00000001 00000001 02000000",
       Into<GetCapabilityParameters>(UnmarshalGetCapabilityParameters)},
  };
}

TEST(UnmarshalTest, ReadsWholeEncodingAtAnOffset) {
  for (const UnmarshalCase& c : UnmarshalCases()) {
    SCOPED_TRACE(c.name);
    Bytes wire = Hex(c.wire);
    Bytes buffer = Hex("eeeeee");
    buffer.insert(buffer.end(), wire.begin(), wire.end());
    // The byte behind the encoding catches a reader that takes all that is left instead of
    // stopping at its own end.
    buffer.push_back(0xee);
    size_t offset = 3;
    ASSERT_EQ(MessageOf(c.unmarshal(buffer, offset)), "ok");
    EXPECT_EQ(offset, 3 + wire.size());
  }
}

// Cuts the encoding at each length from zero to one byte short, so the data runs out inside sizes,
// selectors and contents alike.
TEST(UnmarshalTest, TruncationAtEachOffsetFailsAndKeepsTheOffset) {
  for (const UnmarshalCase& c : UnmarshalCases()) {
    SCOPED_TRACE(c.name);
    Bytes wire = Hex(c.wire);
    for (size_t cut = 0; cut < wire.size(); ++cut) {
      SCOPED_TRACE(cut);
      Bytes buffer = Hex("eeeeee");
      buffer.insert(buffer.end(), wire.begin(), wire.begin() + cut);
      size_t offset = 3;
      Result<void> r = c.unmarshal(buffer, offset);
      ASSERT_FALSE(r);
      EXPECT_EQ(offset, 3u);
      const std::string& message = r.error().Message();
      // Two wordings are valid. Lists compare their count with the space left first: the handle
      // list cut after 12 bytes claims 2 handles, 8 bytes, with 4 left. Elsewhere a missing byte
      // is reported by the read that needed it.
      EXPECT_TRUE(message.find(" needed at offset ") != std::string::npos ||
                  message.find(" do not fit in the ") != std::string::npos)
          << message;
    }
  }
}

TEST(UnmarshalTest, FailureLeavesTheOutputAlone) {
  Bytes wire = Hex(kECCPublic);
  wire.pop_back();
  Public out;
  out.type = TPM_ALG_KEYEDHASH;
  out.uniqueX = Hex("99");
  const Public before = out;
  size_t offset = 0;
  ASSERT_FALSE(UnmarshalTPMTPublic(wire, offset, out));
  EXPECT_EQ(out, before);
}

TEST(UnmarshalTest, NestedFailureKeepsEveryLevel) {
  Bytes wire = Hex(kECCPublic);
  wire.pop_back();
  size_t offset = 0;
  Public out;
  Result<void> r = UnmarshalTPMTPublic(wire, offset, out);
  ASSERT_THAT(r, harness::FailedWithMessage("TPMT_PUBLIC unique.y: TPM2B: 4 bytes needed at offset 30, 3 left"));
  ASSERT_NE(r.error().Cause(), nullptr);
  EXPECT_EQ(r.error().Cause()->Message(), "TPM2B: 4 bytes needed at offset 30, 3 left");
}

TEST(UnmarshalTest, ParsesFieldsExactly) {
  Bytes wire = Hex(kECCPublic);
  size_t offset = 0;
  Public pub;
  ASSERT_TRUE(UnmarshalTPMTPublic(wire, offset, pub));
  EXPECT_EQ(pub.type, TPM_ALG_ECC);
  EXPECT_EQ(pub.nameAlg, TPM_ALG_SHA256);
  EXPECT_EQ(pub.objectAttributes, 0x30472u);
  EXPECT_TRUE(pub.authPolicy.empty());
  EXPECT_EQ(pub.symmetric, (SymDefObject{TPM_ALG_AES, 128, TPM_ALG_CFB}));
  EXPECT_EQ(pub.scheme, Scheme{});
  EXPECT_EQ(pub.curveID, TPM_ECC_NIST_P256);
  EXPECT_EQ(pub.kdf, Scheme{});
  EXPECT_EQ(pub.uniqueX, Hex("01020304"));
  EXPECT_EQ(pub.uniqueY, Hex("05060708"));

  offset = 0;
  CapabilityData data;
  ASSERT_TRUE(UnmarshalTPMSCapabilityData(Hex("00000006 00000002 00000100 322e3000 00000105 49424d00"), offset, data));
  EXPECT_EQ(data.capability, TPM_CAP_TPM_PROPERTIES);
  ASSERT_EQ(data.properties.size(), 2u);
  EXPECT_EQ(data.properties[0].property, 0x100u);
  EXPECT_EQ(data.properties[0].value, 0x322e3000u);
  EXPECT_EQ(data.properties[1].property, 0x105u);
  EXPECT_EQ(data.properties[1].value, 0x49424d00u);
  EXPECT_TRUE(data.handles.empty());

  offset = 0;
  ECDSASignature sig;
  ASSERT_TRUE(UnmarshalTPMTSignature(Hex("0018 000b 0002 0102 0003 030405"), offset, sig));
  EXPECT_EQ(sig.r, Hex("0102"));
  EXPECT_EQ(sig.s, Hex("030405"));
}

TEST(UnmarshalTest, RefusesWhatItCannotRepresent) {
  struct Case {
    const char* wire;
    std::function<Result<void>(std::span<const uint8_t>, size_t&)> unmarshal;
    const char* want;
  } cases[] = {
      {"0001 000b 00000000 0000", Into<Public>(UnmarshalTPMTPublic), "TPMT_PUBLIC: type 0x0001 is not supported"},
      {"0008 000b 00000000 0000 000a 000b 0010 0000", Into<Public>(UnmarshalTPMTPublic),
       "TPMT_PUBLIC scheme: TPMT_KEYEDHASH_SCHEME: XOR is not supported"},
      {"0004 000b", Into<Scheme>(UnmarshalTPMTKeyedHashScheme),
       "TPMT_KEYEDHASH_SCHEME: scheme 0x0004 is not a keyed-hash scheme"},
      {"001a 000b 0001", Into<Scheme>(UnmarshalTPMTECCScheme), "TPMT_ECC_SCHEME: ECDAA is not supported"},
      {"0014 000b 0000", Into<ECDSASignature>(UnmarshalTPMTSignature), "TPMT_SIGNATURE: algorithm 0x0014 is not ECDSA"},
      {"0018 0004 0001 01 0001 01", Into<ECDSASignature>(UnmarshalTPMTSignature),
       "TPMT_SIGNATURE: ECDSA hash 0x0004 is not SHA-256"},
      {"00000000 00000000", Into<CapabilityData>(UnmarshalTPMSCapabilityData),
       "TPMS_CAPABILITY_DATA: capability 0x00000000 is not supported"},
      {"00000001 40000000 80000000", Into<CapabilityData>(UnmarshalTPMSCapabilityData),
       "TPMS_CAPABILITY_DATA TPML_HANDLE: 1073741824 entries do not fit in the 4 bytes left"},
      {"00000006 ffffffff", Into<CapabilityData>(UnmarshalTPMSCapabilityData),
       "TPMS_CAPABILITY_DATA TPML_TAGGED_TPM_PROPERTY: 4294967295 entries do not fit in the 0 bytes left"},
      {"02 00000001 00000000", Into<GetCapabilityParameters>(UnmarshalGetCapabilityParameters),
       "TPM2_GetCapability response: moreData is 2, not a TPMI_YES_NO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    size_t offset = 0;
    EXPECT_EQ(MessageOf(c.unmarshal(Hex(c.wire), offset)), c.want);
    EXPECT_EQ(offset, 0u);
  }
}

TEST(UnmarshalTest, ExactlyRefusesLeftovers) {
  auto r = UnmarshalExactly<LoadParameters>(Hex("0001 aa 00"), UnmarshalLoadParameters, "TPM2_Load response");
  EXPECT_THAT(r, harness::FailedWithMessage("TPM2_Load response: 1 bytes left over"));
  auto ok = UnmarshalExactly<LoadParameters>(Hex("0001 aa"), UnmarshalLoadParameters, "TPM2_Load response");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->name, Hex("aa"));
}

TEST(ParseResponseTest, SplitsASessionResponse) {
  // `bytes` must outlive `r`, whose parameters are a span into it. The size 0x21 is 33: header 10,
  // handle 4, parameterSize 4, parameters 4, authorisation 11. parameterSize itself is not part of
  // the parameters returned.
  Bytes bytes = Hex("8002 00000021 00000000 80000001 00000004 0002 abcd 0002 0102 00 0004 01020304");
  auto r = ParseResponse(bytes, 1, 1);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->responseCode, 0u);
  EXPECT_EQ(r->handles, std::vector<uint32_t>{0x80000001});
  EXPECT_EQ(Bytes(r->parameters.begin(), r->parameters.end()), Hex("0002 abcd"));
  ASSERT_EQ(r->auths.size(), 1u);
  EXPECT_EQ(r->auths[0].nonce, Hex("0102"));
  EXPECT_EQ(r->auths[0].sessionAttributes, 0);
  EXPECT_EQ(r->auths[0].hmac, Hex("01020304"));

  // Without sessions there is no parameterSize, so all four bytes after the header are parameters.
  Bytes plainBytes = Hex("8001 0000000e 00000000 aabbccdd");
  auto plain = ParseResponse(plainBytes, 0, 0);
  ASSERT_TRUE(plain);
  EXPECT_EQ(Bytes(plain->parameters.begin(), plain->parameters.end()), Hex("aabbccdd"));
}

TEST(ParseResponseTest, IsStrict) {
  struct Case {
    const char* wire;
    size_t handles;
    size_t auths;
    const char* want;
  } cases[] = {
      {"8001 0000000a 0000", 0, 0, "TPM response of 8 bytes is shorter than its header"},
      {"8001 0000000b 00000000", 0, 0, "TPM response header gives 11 bytes, 10 received"},
      {"8001 00000009 00000000 00", 0, 0, "TPM response header gives 9 bytes, 11 received"},
      {"00c4 0000000a 00000000", 0, 0, "TPM response has unknown tag 0x00c4"},
      {"8001 0000000b 00000922 00", 0, 0, "TPM error response 0x00000922 carries 1 bytes after its header"},
      {"8002 0000000a 00000000", 0, 0, "TPM response tag 0x8002 does not fit a command with 0 authorisations"},
      {"8001 0000000a 00000000", 0, 1, "TPM response tag 0x8001 does not fit a command with 1 authorisations"},
      {"8001 0000000c 00000000 8000", 1, 0, "TPM response handle area: UINT32: 4 bytes needed at offset 10, 2 left"},
      {"8002 0000000c 00000000 0000", 0, 1, "TPM response parameterSize: UINT32: 4 bytes needed at offset 10, 2 left"},
      {"8002 00000013 00000000 00000006 0000 00 0000", 0, 1, "TPM response parameterSize 6 exceeds the 5 bytes left"},
      {"8002 00000012 00000000 00000000 0000 00 00", 0, 1,
       "TPM response authorisation area: TPMS_AUTH_RESPONSE hmac: TPM2B size: UINT16: 2 bytes needed at offset "
       "17, 1 left"},
      {"8002 00000014 00000000 00000000 0000 00 0000 00", 0, 1,
       "TPM response has 1 bytes after its authorisation area"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto r = ParseResponse(Hex(c.wire), c.handles, c.auths);
    ASSERT_THAT(r, harness::FailedWithMessage(c.want));
    EXPECT_FALSE(r.error().Is(kErrResponseCode));
  }
}

// An error response ends after its 10-byte header. Although one handle and one authorisation are
// expected here, neither is looked for, and both tags are accepted.
TEST(ParseResponseTest, ErrorCodeCarriesItsNumber) {
  for (const char* tag : {"8001", "8002"}) {
    SCOPED_TRACE(tag);
    auto r = ParseResponse(Hex(std::string(tag) + "0000000a 0000098e"), 1, 1);
    ASSERT_THAT(r, harness::FailedWith(kErrResponseCode, "TPM returned error code 0x0000098e"));
    // The number is available as a typed value, so callers can act on it without reading the
    // message.
    ASSERT_NE(r.error().As<ResponseCodeError>(), nullptr);
    EXPECT_EQ(r.error().As<ResponseCodeError>()->code, 0x98eu);
  }
}

}  // namespace
}  // namespace tpm2
