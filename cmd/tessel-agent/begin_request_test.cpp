/*
 * Feeds readBeginRequest scripted input and checks the request or error that comes back. The cases
 * settle how lenient the JSON reading is, in which order the checks run, how many bytes are looked
 * at and when reading stops. ChunkedInput hands over its text piece by piece and counts the reads,
 * which the test of an open writer relies on.
 */
#include "cmd/tessel-agent/request.h"

#include <gtest/gtest.h>

#include <string>

#include "harness/chunked_input.h"
#include "harness/result_matchers.h"

namespace agent {
namespace {

base::Result<beginRequest> readFrom(std::string input) {
  harness::ChunkedInput in({std::move(input)});
  return readBeginRequest(in.Reader());
}

TEST(BeginRequestTest, Accepted) {
  struct Case {
    std::string input;
    std::string device_name;
    std::string control_url;
  };
  // Member names match in any case, and the last of two equal members wins, here "pc" over "x".
  // Nothing after the first value is looked at, not even a second object with an unknown member.
  const Case cases[] = {
      {R"({"device_name":"pc-1","control_url":"http://127.0.0.1:8080"})", "pc-1", "http://127.0.0.1:8080"},
      {R"({"Device_Name":"pc-1","CONTROL_URL":"http://[::1]:1"})", "pc-1", "http://[::1]:1"},
      {R"( {"control_url":"https://control.lumenfield.net","device_name":"a"} )", "a",
       "https://control.lumenfield.net"},
      {R"({"device_name":"x","device_name":"pc","control_url":"http://127.0.0.1:80"})", "pc", "http://127.0.0.1:80"},
      {R"({"device_name":"pc","control_url":"http://127.0.0.1:80"} trailing {garbage)", "pc", "http://127.0.0.1:80"},
      {R"({"device_name":"pc","control_url":"http://127.0.0.1:80"}{"extra":1})", "pc", "http://127.0.0.1:80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto req = readFrom(c.input);
    ASSERT_TRUE(req.has_value()) << req.error().Message();
    EXPECT_EQ(req->DeviceName, c.device_name);
    EXPECT_EQ(req->ControlURL, c.control_url);
  }
}

TEST(BeginRequestTest, Refused) {
  struct Case {
    std::string input;
    std::string message;
  };
  // JSON and type errors come before the value checks, and the device name is checked before the
  // control URL: "{}" lacks both and reports the name. "null" decodes without error and leaves the
  // name empty.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {R"({"device_name":"pc","control_url":"http://127.0.0.1:80")", "unexpected end of JSON input"},
      {"hello", "invalid character 'h' looking for beginning of value"},
      {R"({"device_name":"pc","control_url":"http://127.0.0.1:80","extra":1})", R"(json: unknown field "extra")"},
      {R"({"device_name":5,"control_url":"http://127.0.0.1:80"})", "json: cannot decode number into string"},
      {R"(["pc"])", "json: cannot decode array into agent.beginRequest"},
      {"null", "invalid device name"},
      {"{}", "invalid device name"},
      {R"({"device_name":"-pc","control_url":"http://127.0.0.1:80"})", "invalid device name"},
      {R"({"device_name":"pc","control_url":"http://localhost:80"})", "control URL not allowed"},
      {R"({"device_name":"pc"})", "control URL not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto req = readFrom(c.input);
    ASSERT_FALSE(req.has_value());
    EXPECT_EQ(req.error().Message(), c.message);
  }
}

TEST(BeginRequestTest, RefusalIdentities) {
  auto name = readFrom(R"({"device_name":"pc_1","control_url":"http://127.0.0.1:80"})");
  // Matches the error itself rather than its text, so callers can tell the two refusals apart.
  EXPECT_THAT(name, harness::FailedWith(kInvalidDeviceName));
  // The trailing slash alone makes this URL refused.
  auto control = readFrom(R"({"device_name":"pc","control_url":"http://127.0.0.1:80/"})");
  EXPECT_THAT(control, harness::FailedWith(kControlURLNotAllowed));
}

// Pads the request with white space inside the object so that it ends at
// byte `total` of the input.
std::string requestOfLength(size_t total) {
  std::string head = R"({"device_name":"pc","control_url":"http://127.0.0.1:80")";
  // The head is 55 bytes, so a total of 8192 takes 8136 spaces and the brace. A total below 56
  // would wrap the unsigned subtraction.
  return head + std::string(total - head.size() - 1, ' ') + "}";
}

TEST(BeginRequestTest, MustEndWithinTheFirst8192Bytes) {
  std::string fits = requestOfLength(8192);
  ASSERT_EQ(fits.size(), 8192u);
  // The closing brace is byte 8192, the last one that counts, so the text after it changes
  // nothing.
  auto ok = readFrom(fits + " trailing");
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  EXPECT_EQ(ok->DeviceName, "pc");

  // With the brace at byte 8193 the object looks cut off, which gives the same error as input that
  // ends early.
  auto too_long = readFrom(requestOfLength(8193));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().Message(), "unexpected end of JSON input");
}

TEST(BeginRequestTest, WriterThatKeepsItsEndOpenIsNotWaitedFor) {
  // The second chunk completes the object, so the third is never asked for; a reader that waited
  // for the end of input would make a third read.
  harness::ChunkedInput in({R"({"device_name":"pc",)", R"("control_url":"http://127.0.0.1:80"})", "blocks"});
  auto req = readBeginRequest(in.Reader());
  ASSERT_TRUE(req.has_value()) << req.error().Message();
  EXPECT_EQ(in.reads(), 2);
}

TEST(BeginRequestTest, ReadErrorRefuses) {
  // The input is also incomplete JSON here, but the read error is the one reported.
  harness::ChunkedInput in({R"({"device_name":)"}, "read stdin: I/O error");
  auto req = readBeginRequest(in.Reader());
  ASSERT_FALSE(req.has_value());
  EXPECT_EQ(req.error().Message(), "read stdin: I/O error");
}

}  // namespace
}  // namespace agent
