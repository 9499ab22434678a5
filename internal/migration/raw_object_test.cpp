#include "internal/migration/raw_object.h"

#include <gtest/gtest.h>

namespace migration {
namespace {

TEST(ParseRawObjectTest, KeepsEachValueAsItsRawText) {
  auto got = ParseRawObject(R"({"a": [1, 2], "b":{"x" : "y"},"c":null, "d":"s<"})");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_EQ(got->size(), 4u);
  EXPECT_EQ(got->at("a"), "[1, 2]");
  EXPECT_EQ(got->at("b"), R"({"x" : "y"})");
  EXPECT_EQ(got->at("c"), "null");
  EXPECT_EQ(got->at("d"), R"("s<")");
}

TEST(ParseRawObjectTest, NamesAreUnescapedAndTheLastRepeatWins) {
  auto got = ParseRawObject(R"({"a\u0041":1,"aA":2,"k":3})");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->size(), 2u);
  EXPECT_EQ(got->at("aA"), "2");
}

TEST(ParseRawObjectTest, AcceptsOnlyExactlyOneObject) {
  struct Case {
    const char* name;
    const char* doc;
    bool ok;
  };
  const Case cases[] = {
      {"empty object", "{}", true},
      {"white space around", " \n{}\t ", true},
      {"null", "null", false},
      {"array", "[]", false},
      {"string", R"("{}")", false},
      {"number", "1", false},
      {"empty input", "", false},
      {"trailing value", "{}{}", false},
      {"trailing text", "{} x", false},
      {"unterminated", R"({"a":1)", false},
      {"bad value", R"({"a":tru})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseRawObject(c.doc);
    EXPECT_EQ(got.has_value(), c.ok);
  }
}

TEST(CompactRawTest, DropsInsignificantSpaceAndEscapesHTMLCharactersInStrings) {
  struct Case {
    const char* name;
    std::string raw;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"nested containers", "{ \"a\" :\n [ 1 ,\t2 ] ,\r\n \"b\" : { } }", R"({"a":[1,2],"b":{}})"},
      {"spaces inside strings stay", R"([ "a b" , " " ])", R"(["a b"," "])"},
      {"html characters", R"("<a href='x'>&amp;</a>")", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"escaped quote does not end the string", R"("x\" <" , 1)", R"("x\" \u003c",1)"},
      {"escaped backslash ends before the quote", R"(["\\" , "\\\" & "])", R"(["\\","\\\" \u0026 "])"},
      {"existing escapes are kept", R"("\u003c\n\t\/")", R"("\u003c\n\t\/")"},
      {"other characters are copied", "\"caf\xc3\xa9 \xe2\x80\xa8\"", "\"caf\xc3\xa9 \xe2\x80\xa8\""},
      {"literals and numbers", " [ true , false , null , -1.5e+3 ] ", "[true,false,null,-1.5e+3]"},
      {"trailing white space", "1 \n", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompactRaw(c.raw), c.want);
  }
}

TEST(EncodeRawObjectTest, SortsNamesByteWiseAndWritesCompactValues) {
  RawObject object = {
      {"a", "1"},      {"B", "[ 2 ]"}, {"ForceDaemon", "true"}, {"\xc3\xa9", "\"<\""}, {"Hostname", R"( "h" )"},
      {"x<y", "null"},
  };
  auto got = EncodeRawObject(object);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(*got, R"({"B":[2],"ForceDaemon":true,"Hostname":"h","a":1,"x\u003cy":null,)"
                  "\"\xc3\xa9\":\"\\u003c\"}");
}

TEST(EncodeRawObjectTest, EmptyObject) {
  auto got = EncodeRawObject({});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "{}");
}

TEST(EncodeRawObjectTest, RefusesAValueThatIsNotOneJSONValue) {
  for (const char* bad : {"", "tru", "1 2", "{\"a\":}"}) {
    SCOPED_TRACE(bad);
    auto got = EncodeRawObject({{"k", bad}});
    EXPECT_FALSE(got.has_value());
  }
}

TEST(RawObjectTest, ParseThenEncodeRoundTripsACompactSortedObject) {
  const std::string doc = R"({"a":{"b":[1,"\u003c"]},"c":"d"})";
  auto parsed = ParseRawObject(doc);
  ASSERT_TRUE(parsed.has_value());
  auto encoded = EncodeRawObject(*parsed);
  ASSERT_TRUE(encoded.has_value());
  EXPECT_EQ(*encoded, doc);
}

}  // namespace
}  // namespace migration
