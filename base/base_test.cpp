#include <gtest/gtest.h>

#include "base/deadline.h"
#include "base/encoding.h"
#include "base/format.h"
#include "base/result.h"
#include "harness/result_matchers.h"

namespace base {
namespace {

const ErrorIdentity kTestSentinel{"test sentinel"};

TEST(FormatTest, Verbs) {
  struct Case {
    std::string got, want;
  };
  Case cases[] = {
      {Format("%s-%v-%d", "a", std::string("b"), -42), "a-b--42"},
      {Format("%q", "a\"b\\c\n\t\x01"), R"("a\"b\\c\n\t\x01")"},
      {Format("%q", "caf\xc3\xa9 \xff"), "\"caf\xc3\xa9 \\xff\""},
      {Format("%q", "\xe2\x80\xa8"), R"("\u2028")"},
      {Format("%T", TypeName{"*ipnstate.Status"}), "*ipnstate.Status"},
      {Format("100%% %v", true), "100% true"},
      {Format("%v %v"), "%!v(MISSING) %!v(MISSING)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(ErrorTest, WrapKeepsCauseAndIdentity) {
  Error root("no state with given ID", kTestSentinel);
  Error wrapped = Errorf("reading %q: %w", "key", root);
  EXPECT_EQ(wrapped.Message(), "reading \"key\": no state with given ID");
  ASSERT_NE(wrapped.Cause(), nullptr);
  EXPECT_TRUE(wrapped.Is(kTestSentinel));
  EXPECT_FALSE(Errorf("reading: %v", root).Is(kTestSentinel));
}

struct StatusDetail : ErrorDetail {
  explicit StatusDetail(int c) : code(c) {}
  int code;
};

TEST(ErrorTest, DetailFoundThroughChain) {
  Error typed = Error::WithDetail("status 403", kTestSentinel, std::make_shared<StatusDetail>(403));
  Error outer = Errorf("request: %w", typed);
  ASSERT_NE(outer.As<StatusDetail>(), nullptr);
  EXPECT_EQ(outer.As<StatusDetail>()->code, 403);
  EXPECT_EQ(Error("plain").As<StatusDetail>(), nullptr);
}

Result<int> Half(int v) {
  if (v % 2 != 0) return Errorf("odd value %d", v);
  return v / 2;
}

Result<int> Quarter(int v) {
  int h = TRY(Half(v));
  return TRY(Half(h));
}

TEST(ResultTest, TryPropagates) {
  EXPECT_EQ(*Quarter(8), 2);
  auto r = Quarter(6);
  EXPECT_THAT(r, harness::FailedWithMessage("odd value 3"));
}

// A result that lives inside a temporary, reached through a reference.
struct resultHolder {
  Result<std::string> held;
  const Result<std::string>& get() const { return held; }
};

Result<std::string> Shout(Result<std::string> r) {
  // The holder is gone by the time TRY reads the value: it must have taken
  // its own copy first (ASan reports the read otherwise).
  std::string text = TRY(resultHolder{std::move(r)}.get());
  return text + "!";
}

TEST(ResultTest, TryKeepsItsOwnCopyOfAReferencedResult) {
  EXPECT_EQ(*Shout(std::string(64, 'a')), std::string(64, 'a') + "!");
  EXPECT_THAT(Shout(Error("gone")), harness::FailedWithMessage("gone"));
}

TEST(DeadlineTest, SleepPastDeadlineFails) {
  auto d = Deadline::After(std::chrono::milliseconds(5));
  auto r = d.Sleep(std::chrono::seconds(10));
  EXPECT_THAT(r, harness::FailedWith(kDeadlineExceeded, "context deadline exceeded"));
  EXPECT_TRUE(Deadline::After(std::chrono::seconds(5)).Sleep(std::chrono::milliseconds(1)).has_value());
}

TEST(EncodingTest, Base64RoundTripAndRejects) {
  struct Case {
    std::string plain, encoded;
  };
  // RFC 4648 test vectors.
  Case cases[] = {{"", ""},
                  {"f", "Zg=="},
                  {"fo", "Zm8="},
                  {"foo", "Zm9v"},
                  {"foob", "Zm9vYg=="},
                  {"fooba", "Zm9vYmE="},
                  {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(Base64Encode(AsBytes(c.plain)), c.encoded);
    auto back = Base64Decode(c.encoded);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::string(back->begin(), back->end()), c.plain);
  }
  for (std::string_view bad : {"Zg=", "Zg", "Z===", "Zm9v=", "Zg==Zg==", "Zm-v", "=Zm9"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Base64Decode(bad).has_value());
  }
}

TEST(EncodingTest, Hex) {
  uint8_t bytes[] = {0x00, 0xab, 0xff};
  EXPECT_EQ(HexEncode(bytes), "00abff");
  EXPECT_EQ(*HexDecode("00ABff"), Bytes(std::begin(bytes), std::end(bytes)));
  EXPECT_FALSE(HexDecode("0g").has_value());
  EXPECT_FALSE(HexDecode("abc").has_value());
}

}  // namespace
}  // namespace base
