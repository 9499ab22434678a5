#include <gtest/gtest.h>

#include "base/utf16.h"

namespace base {
namespace {

TEST(UTF16Test, RoundTrip) {
  struct Case {
    std::string utf8;
    std::wstring utf16;
  };
  Case cases[] = {
      {"", L""},
      {"ascii", L"ascii"},
      {"Gr\xc3\xb6\xc3\x9f"
       "e",
       L"Gr\u00f6\u00dfe"},
      {"\xf0\x9d\x84\x9e", L"\U0001D11E"},
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(ToUTF16(c.utf8), c.utf16);
    EXPECT_EQ(FromUTF16(c.utf16), c.utf8);
    EXPECT_EQ(ToUTF16Strict(c.utf8), c.utf16);
  }
}

TEST(UTF16Test, InvalidInputBecomesReplacementCharacter) {
  EXPECT_EQ(ToUTF16("a\xff"
                    "b"),
            L"a\uFFFD"
            "b");
  EXPECT_EQ(ToUTF16Strict("a\xff"
                          "b"),
            std::nullopt);
  EXPECT_EQ(FromUTF16(std::wstring{L'a', wchar_t(0xD800), L'b'}),
            "a\xef\xbf\xbd"
            "b");
}

}  // namespace
}  // namespace base
