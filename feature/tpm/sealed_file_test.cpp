#include "feature/tpm/sealed_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "harness/result_matchers.h"

namespace tpm {
namespace {

base::Bytes B(std::string_view s) { return base::Bytes(s.begin(), s.end()); }

base::Bytes Counting(size_t n, uint8_t first) {
  base::Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

TEST(SealedFileTest, EncryptedDataIsCompactInMemberOrder) {
  encryptedData sealed{tpmSealedData{B("\x01\x02\x03"), B("\x04")}, Counting(24, 0), Counting(17, 0xF0)};
  auto text = marshalEncryptedData(sealed);
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  EXPECT_EQ(*text, R"({"key":{"Private":"AQID","Public":"BA=="},"nonce":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYX",)"
                   R"("data":"8PHy8/T19vf4+fr7/P3+/wA="})");
}

TEST(SealedFileTest, EncryptedDataReadsBack) {
  encryptedData sealed{tpmSealedData{Counting(150, 7), Counting(90, 200)}, Counting(24, 1), Counting(40, 2)};
  auto text = marshalEncryptedData(sealed);
  ASSERT_TRUE(text.has_value());
  auto parsed = parseEncryptedData("state", *text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Message();
  ASSERT_TRUE(parsed->Key.has_value());
  EXPECT_EQ(parsed->Key->Private, sealed.Key->Private);
  EXPECT_EQ(parsed->Key->Public, sealed.Key->Public);
  EXPECT_EQ(parsed->Nonce, sealed.Nonce);
  EXPECT_EQ(parsed->Data, sealed.Data);
}

TEST(SealedFileTest, ReadingRules) {
  const std::string notSealed = R"(state file "C:\\state\\x.conf" has not been TPM-sealed or is corrupt)";
  struct Case {
    std::string name;
    std::string content;
    std::optional<std::string> error;  // nullopt: accepted
  };
  const std::vector<Case> cases = {
      {"empty file", "", "failed to unmarshal state file: unexpected end of JSON input"},
      {"not JSON", "key=1", "failed to unmarshal state file: invalid character 'k' looking for beginning of value"},
      {"a list", "[]",
       "failed to unmarshal state file: json: cannot decode array into "
       "tpm.encryptedData"},
      {"two values", R"({} {})", "failed to unmarshal state file: invalid character '{' after top-level value"},
      {"nonce not base64", R"({"key":{},"nonce":"A","data":"AA=="})",
       "failed to unmarshal state file: illegal base64 data at input byte 1"},
      {"key a string", R"({"key":"a2V5","nonce":"AA==","data":"AA=="})",
       "failed to unmarshal state file: json: cannot decode string into tpm.tpmSealedData"},
      {"empty object", "{}", notSealed},
      {"null", "null", notSealed},
      {"a plain state file", "{\n  \"_machinekey\": \"cHJpdmtleTowMA==\"\n}", notSealed},
      {"key null", R"({"key":null,"nonce":"AA==","data":"AA=="})", notSealed},
      {"key missing", R"({"nonce":"AA==","data":"AA=="})", notSealed},
      {"nonce empty", R"({"key":{},"nonce":"","data":"AA=="})", notSealed},
      {"nonce null", R"({"key":{},"nonce":null,"data":"AA=="})", notSealed},
      {"data missing", R"({"key":{},"nonce":"AA=="})", notSealed},
      {"data empty", R"({"key":{},"nonce":"AA==","data":""})", notSealed},
      // The TPM judges the blobs and the nonce's length; the file's reading
      // only asks that they be there.
      {"key without blobs", R"({"key":{},"nonce":"AA==","data":"AA=="})", std::nullopt},
      {"other letter case and more members",
       R"({"KEY":{"private":"AQ==","PUBLIC":"Ag=="},"Nonce":"AA==","DATA":"AA==","_machinekey":"eA=="})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parseEncryptedData("C:\\state\\x.conf", c.content);
    if (!c.error) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error().Message();
      EXPECT_TRUE(parsed->Key.has_value());
      continue;
    }
    ASSERT_THAT(parsed, harness::FailedWithMessage(*c.error));
    // The unmarshal failure keeps the reader's error as its cause.
    EXPECT_EQ(parsed.error().Cause() != nullptr, c.error->starts_with("failed to unmarshal state file: "));
  }
}

TEST(SealedFileTest, MixedCaseMembersFillTheRecord) {
  auto parsed = parseEncryptedData("x", R"({"KEY":{"private":"AQ==","PUBLIC":"Ag=="},"Nonce":"Aw==","DATA":"BA=="})");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Message();
  EXPECT_EQ(parsed->Key->Private, B("\x01"));
  EXPECT_EQ(parsed->Key->Public, B("\x02"));
  EXPECT_EQ(parsed->Nonce, B("\x03"));
  EXPECT_EQ(parsed->Data, B("\x04"));
}

TEST(SealedFileTest, StateMapIsSortedByteByByte) {
  stateMap state;
  state["b"] = B("two");
  state["B"] = B("");
  state["a\xC3\xA9"] = base::Bytes{0xFF, 0x00, 0x01};
  state["_machinekey"] = B("privkey:00");
  state["<&>"] = std::nullopt;
  auto text = marshalStateMap(state);
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  EXPECT_EQ(*text,
            "{\"\\u003c\\u0026\\u003e\":null,\"B\":\"\",\"_machinekey\":\"cHJpdmtleTowMA==\","
            "\"a\xC3\xA9\":\"/wAB\",\"b\":\"dHdv\"}");
  auto back = parseStateMap(*text);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(*back, state);
}

TEST(SealedFileTest, EmptyStateMap) {
  auto text = marshalStateMap({});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "{}");
}

TEST(SealedFileTest, StateMapReadingRules) {
  struct Case {
    std::string name;
    std::string plaintext;
    std::optional<stateMap> want;  // nullopt: an error
    std::string error;
  };
  const std::vector<Case> cases = {
      {"null", "null", stateMap{}, ""},
      {"an entry without bytes", R"({"k":null})", stateMap{{"k", std::nullopt}}, ""},
      {"a repeated key keeps the last", R"({"k":"AQ==","k":"Ag=="})", stateMap{{"k", B("\x02")}}, ""},
      {"a number", R"({"k":1})", std::nullopt, "json: cannot decode number into bytes"},
      {"not base64", R"({"k":"A"})", std::nullopt, "illegal base64 data at input byte 1"},
      {"a list", R"(["k"])", std::nullopt, "json: cannot decode array into map"},
      {"empty", "", std::nullopt, "unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parseStateMap(c.plaintext);
    if (c.want) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error().Message();
      EXPECT_EQ(*parsed, *c.want);
    } else {
      EXPECT_THAT(parsed, harness::FailedWithMessage(c.error));
    }
  }
}

}  // namespace
}  // namespace tpm
