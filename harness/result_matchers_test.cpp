#include "harness/result_matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <span>
#include <string>
#include <vector>

namespace harness {
namespace {

using ::testing::DescribeMatcher;
using ::testing::ExplainMatchResult;
using ::testing::HasSubstr;
using ::testing::PrintToString;
using ::testing::StartsWith;
using ::testing::StringMatchResultListener;

const base::ErrorIdentity kRefused{"refused"};
const base::ErrorIdentity kMissing{"missing"};

struct Outcome {
  bool matched;
  std::string explanation;
};

template <typename Value, typename M>
Outcome Check(const M& matcher, const Value& value) {
  StringMatchResultListener listener;
  bool matched = ExplainMatchResult(matcher, value, &listener);
  return {matched, listener.str()};
}

// One matcher on one value: whether it matched, and the parts its explanation
// must hold.
struct MatchCase {
  const char* name;
  Outcome got;
  bool want_match;
  std::vector<std::string> want_explained;
};

void ExpectOutcomes(std::span<const MatchCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.matched, c.want_match) << c.got.explanation;
    for (const auto& part : c.want_explained) EXPECT_THAT(c.got.explanation, HasSubstr(part));
  }
}

TEST(FailedWithTest, MatchesByIdentityAndMessage) {
  const base::Error refused("open f: refused", kRefused);
  const base::Error wrapped = base::Error::Wrap("reading f: open f: refused", refused);
  const MatchCase cases[] = {
      {"success", Check(FailedWith(kRefused), base::Result<int>(7)), false, {"which succeeded"}},
      {"wrong identity",
       Check(FailedWith(kMissing, "open f: refused"), base::Result<int>(refused)),
       false,
       {"identity \"refused\"", "\"open f: refused\"", "the identity differs"}},
      {"identity in the cause chain",
       Check(FailedWith(kRefused, "reading f: open f: refused"), base::Result<int>(wrapped)),
       true,
       {"no identity, wrapping identity \"refused\""}},
      {"wrong identity along the chain",
       Check(FailedWith(kMissing), wrapped),
       false,
       {"no identity, wrapping identity \"refused\"", "the identity differs"}},
      {"wrong message",
       Check(FailedWith(kRefused, "open g: refused"), base::Result<int>(refused)),
       false,
       {"identity \"refused\"", "\"open f: refused\"", "the message does not match"}},
      {"prefix", Check(FailedWith(kRefused, StartsWith("open f: ")), base::Result<int>(refused)), true, {}},
      {"wrong prefix",
       Check(FailedWith(kRefused, StartsWith("open g: ")), base::Result<int>(refused)),
       false,
       {"\"open f: refused\"", "the message does not match"}},
      {"identity only", Check(FailedWith(kRefused), base::Result<std::string>(refused)), true, {}},
      {"error directly", Check(FailedWith(kRefused, "open f: refused"), refused), true, {}},
      {"error directly, wrong message",
       Check(FailedWith(kRefused, HasSubstr("denied")), refused),
       false,
       {"\"open f: refused\"", "the message does not match"}},
      {"void failure", Check(FailedWith(kRefused, "open f: refused"), base::Result<void>(refused)), true, {}},
      {"void success", Check(FailedWith(kRefused), base::Result<void>()), false, {"which succeeded"}},
  };
  ExpectOutcomes(cases);
}

TEST(FailedWithTest, DescribesTheWantedIdentityAndMessage) {
  EXPECT_EQ(DescribeMatcher<base::Result<int>>(FailedWith(kRefused, StartsWith("open "))),
            "failed with identity \"refused\" and a message that starts with \"open \"");
  EXPECT_EQ(DescribeMatcher<base::Result<void>>(FailedWith(kMissing, "gone")),
            "failed with identity \"missing\" and a message that is equal to \"gone\"");
  EXPECT_EQ(DescribeMatcher<base::Error>(FailedWith(kMissing), true),
            "did not fail with identity \"missing\" and a message that is anything");
}

TEST(FailedWithTest, MatchesByMessageOrCodeAlone) {
  const base::Error denied = base::Error::FromErrno(EACCES, "open f", &kRefused);
  const std::string denied_text = denied.Message();
  const base::Error wrapped = base::Error::Wrap("reading f: " + denied_text, denied);
  const base::Error windows = base::Error::FromWindowsError(5, "open f");
  const base::Error plain("open f: refused");
  const MatchCase cases[] = {
      {"message", Check(FailedWithMessage(denied_text), base::Result<int>(denied)), true, {}},
      {"message without identity", Check(FailedWithMessage("open f: refused"), plain), true, {}},
      {"message, matcher", Check(FailedWithMessage(StartsWith("reading f: ")), base::Result<void>(wrapped)), true, {}},
      {"wrong message",
       Check(FailedWithMessage("open g: refused"), base::Result<int>(plain)),
       false,
       {"no identity", "no system code", "\"open f: refused\"", "the message does not match"}},
      {"message of a success", Check(FailedWithMessage("x"), base::Result<int>(7)), false, {"which succeeded"}},
      {"code", Check(FailedWithCode(base::ErrnoCode(EACCES)), base::Result<int>(denied)), true, {}},
      {"code in the cause chain", Check(FailedWithCode(base::ErrnoCode(EACCES)), wrapped), true, {}},
      {"Windows code", Check(FailedWithCode(base::WindowsCode(5)), base::Result<void>(windows)), true, {}},
      {"wrong code",
       Check(FailedWithCode(base::ErrnoCode(ENOENT)), base::Result<int>(denied)),
       false,
       {"identity \"refused\"", "errno " + std::to_string(EACCES), PrintToString(denied_text), "the code differs"}},
      // The same number of the other kind is another failure.
      {"errno where a Windows code is wanted",
       Check(FailedWithCode(base::WindowsCode(EACCES)), denied),
       false,
       {"errno " + std::to_string(EACCES), "the code differs"}},
      {"no code", Check(FailedWithCode(base::WindowsCode(5)), plain), false, {"no system code", "the code differs"}},
      {"code of a success",
       Check(FailedWithCode(base::WindowsCode(5)), base::Result<void>()),
       false,
       {"which succeeded"}},
  };
  ExpectOutcomes(cases);
}

TEST(FailedWithTest, DescribesTheWantedMessageOrCode) {
  EXPECT_EQ(DescribeMatcher<base::Result<int>>(FailedWithMessage(StartsWith("open "))),
            "failed with a message that starts with \"open \"");
  EXPECT_EQ(DescribeMatcher<base::Error>(FailedWithMessage("gone"), true),
            "did not fail with a message that is equal to \"gone\"");
  EXPECT_EQ(DescribeMatcher<base::Result<void>>(FailedWithCode(base::WindowsCode(231))),
            "failed with Windows error 231");
  EXPECT_EQ(DescribeMatcher<base::Error>(FailedWithCode(base::ErrnoCode(2)), true), "did not fail with errno 2");
}

TEST(FailedWithTest, PrintsResultsAndErrorsWithoutTheirBytes) {
  const base::Error refused("open f: refused", kRefused);
  EXPECT_EQ(PrintToString(base::Result<int>(refused)), "a failure");
  EXPECT_EQ(PrintToString(base::Result<int>(7)), "success 7");
  EXPECT_EQ(PrintToString(base::Result<void>()), "success");
  EXPECT_EQ(PrintToString(refused), "an error");
}

}  // namespace
}  // namespace harness
