#include "util/stdio/first_value.h"

#include <gtest/gtest.h>

#include <string>

#include "harness/chunked_input.h"

namespace stdio {
namespace {

TEST(FirstValueScannerTest, CompleteValues) {
  struct Case {
    std::string input;
    bool complete;
  };
  const Case cases[] = {
      {R"({"a":"b"})", true},   {R"( {"a":{"b":[1,{}]}} tail)", true},
      {R"({"a":"}"})", true},   {R"({"a":"\"}"})", true},
      {R"({"a":"\\"})", true},  {R"(["]"])", true},
      {R"("x\"y")", true},      {"null ", true},
      {"123,", true},           {"}", true},  // starts no value: finished, the decoder reports it
      {R"({"a":"\\"}x)", true}, {"", false},
      {"  \n", false},          {R"({"a":"b")", false},
      {R"({"a":"}")", false},   {R"({"a":"\"})", false},
      {R"({"a":[})", false},    {R"("x\")", false},
      {"null", false},  // a literal needs the byte after it, or the end of input
      {"-12.5e", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    FirstValueScanner whole;
    EXPECT_EQ(whole.Feed(c.input), c.complete);
    // Byte by byte gives the same answer.
    FirstValueScanner bytewise;
    for (char ch : c.input) bytewise.Feed(std::string_view(&ch, 1));
    EXPECT_EQ(bytewise.Complete(), c.complete);
  }
}

TEST(ReadFirstValueTest, StopsOnceTheValueIsComplete) {
  // The third chunk would block forever on a pipe whose writer keeps it open.
  harness::ChunkedInput in({R"({"a":)", R"("b"} )", "never read"});
  auto got = ReadFirstValue(in.Reader(), 100);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, R"({"a":"b"} )");
  EXPECT_EQ(in.reads(), 2);
}

TEST(ReadFirstValueTest, ReadsToTheEndForAnIncompleteValue) {
  harness::ChunkedInput in({R"({"a":)", R"("b")"});
  auto got = ReadFirstValue(in.Reader(), 100);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, R"({"a":"b")");
  EXPECT_EQ(in.reads(), 3);
}

TEST(ReadFirstValueTest, StopsAtTheLimit) {
  harness::ChunkedInput in({std::string(10, ' '), std::string(10, ' ') + "{}"});
  auto got = ReadFirstValue(in.Reader(), 15);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::string(15, ' '));
  EXPECT_FALSE(in.exhausted());
}

TEST(ReadFirstValueTest, ValueEndingExactlyAtTheLimit) {
  harness::ChunkedInput in({"[1]", " more"});
  auto got = ReadFirstValue(in.Reader(), 3);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "[1]");
}

TEST(ReadFirstValueTest, ReadErrorIsReturned) {
  harness::ChunkedInput in({"{"}, "read stdin: broken");
  auto got = ReadFirstValue(in.Reader(), 100);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "read stdin: broken");
}

}  // namespace
}  // namespace stdio
