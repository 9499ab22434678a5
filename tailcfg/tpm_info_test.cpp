#include "tailcfg/tpm_info.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "json/json.h"

namespace tailcfg {
namespace {

std::string JSON(const TPMInfo& info) {
  auto out = json::Marshal(info);
  EXPECT_TRUE(out.has_value()) << out.error().Message();
  return out.value_or("");
}

TEST(TPMInfoTest, ZeroMembersAreOmitted) {
  EXPECT_EQ(JSON(TPMInfo{}), "{}");

  struct Case {
    const char* name;
    TPMInfo info;
    std::string want;
  } cases[] = {
      {"Manufacturer", {.Manufacturer = "IBM"}, R"({"Manufacturer":"IBM"})"},
      {"Vendor", {.Vendor = "SW   TPM"}, R"({"Vendor":"SW   TPM"})"},
      {"Model", {.Model = 1}, R"({"Model":1})"},
      {"negative Model", {.Model = -1}, R"({"Model":-1})"},
      {"FirmwareVersion", {.FirmwareVersion = UINT64_MAX}, R"({"FirmwareVersion":18446744073709551615})"},
      {"SpecRevision", {.SpecRevision = 164}, R"({"SpecRevision":164})"},
      {"FamilyIndicator", {.FamilyIndicator = "2.0"}, R"({"FamilyIndicator":"2.0"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JSON(c.info), c.want);
  }
}

TEST(TPMInfoTest, AllMembersInDeclarationOrder) {
  TPMInfo info{
      .Manufacturer = "IBM",
      .Vendor = "SW   TPM",
      .Model = 1,
      .FirmwareVersion = 0x2019102300163636,
      .SpecRevision = 164,
      .FamilyIndicator = "2.0",
  };
  std::string want = R"({"Manufacturer":"IBM","Vendor":"SW   TPM","Model":1,"FirmwareVersion":2312897626142815798,)"
                     R"("SpecRevision":164,"FamilyIndicator":"2.0"})";
  EXPECT_EQ(JSON(info), want);

  TPMInfo back;
  ASSERT_TRUE(json::Unmarshal(want, back).has_value());
  EXPECT_EQ(back, info);
}

}  // namespace
}  // namespace tailcfg
