#include "harness/program_path.h"
#include "harness/result_matchers.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace json {
namespace {

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The suite's files live in the shared folder beside the checkout, not in the
// project: a clone alone skips this test, except in CI, where the folder must
// be there.
TEST(JSONTestSuiteTest, AcceptsAndRejectsAsTheSuiteSays) {
  std::filesystem::path dir = harness::HostPath(std::string(TESSEL_TESTDATA_DIR) + "/jsontestsuite/test_parsing");
  if (!std::filesystem::is_directory(dir)) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string_view(ci) == "true") FAIL() << "JSON test suite absent from " << dir;
    GTEST_SKIP() << "JSON test suite absent from " << dir << " (it comes from ../shared/testdata); skipped";
  }
  int accepted = 0, rejected = 0, implementation_defined = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    std::string data = ReadFile(entry.path());
    auto res = Validate(data);
    if (name.starts_with("y_")) {
      EXPECT_TRUE(res.has_value()) << name << ": " << res.error().Message();
      ++accepted;
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(res.has_value()) << name << " was accepted";
      ++rejected;
    } else {
      ++implementation_defined;  // must merely finish without crashing
    }
  }
  EXPECT_EQ(accepted, 95);
  EXPECT_EQ(rejected, 188);
  EXPECT_GT(implementation_defined, 0);
}

TEST(WriterTest, StringEscapes) {
  struct Case {
    std::string in, want;
  };
  Case cases[] = {
      {"plain", R"("plain")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"tab\tnl\ncr\rbs\bff\f", R"("tab\tnl\ncr\rbs\bff\f")"},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {"back\\slash/", R"("back\\slash/")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"bad \xff byte \xc3", R"("bad \ufffd byte \ufffd")"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::string out;
    AppendString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(WriterTest, NumbersAndIndentation) {
  std::string out;
  Writer w(out, Writer::Style::kIndented);
  w.BeginObject();
  w.Key("a");
  w.BeginArray();
  w.Int(-5);
  w.Double(0.1);
  w.Double(1e21);
  w.Double(1e-7);
  w.Double(123456789);
  w.EndArray();
  w.Key("empty");
  w.BeginObject();
  w.EndObject();
  w.Key("list");
  w.BeginArray();
  w.EndArray();
  w.EndObject();
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(out,
            "{\n  \"a\": [\n    -5,\n    0.1,\n    1e+21,\n    1e-7,\n    123456789\n  ],\n  \"empty\": {},\n"
            "  \"list\": []\n}");
  std::string bad;
  Writer w2(bad);
  w2.Double(std::numeric_limits<double>::infinity());
  EXPECT_FALSE(w2.ok());
}

struct Inner {
  int32_t n = 0;
  static const FieldTable<Inner>& JSONFields() {
    static const FieldTable<Inner> t("test.Inner", {Field<&Inner::n>("N")});
    return t;
  }
};

struct Sample {
  std::string name;
  bool flag = false;
  int64_t count = 0;
  uint16_t port = 0;
  std::optional<std::vector<std::string>> tags;
  std::optional<Inner> inner;
  Inner plain_inner;
  std::optional<std::map<int64_t, std::string>> users;
  std::string skipped_when_empty;
  static const FieldTable<Sample>& JSONFields() {
    static const FieldTable<Sample> t(
        "test.Sample", {Field<&Sample::name>("Name"), Field<&Sample::flag>("Flag", Omit::kEmpty),
                        Field<&Sample::count>("Count"), Field<&Sample::port>("Port"), Field<&Sample::tags>("Tags"),
                        Field<&Sample::inner>("Inner"), Field<&Sample::plain_inner>("PlainInner"),
                        Field<&Sample::users>("Users"), Field<&Sample::skipped_when_empty>("Extra", Omit::kEmpty)});
    return t;
  }
};

struct Outer {
  Sample sample;
  bool name_set = false;
  static const FieldTable<Outer>& JSONFields() {
    static const FieldTable<Outer> t("test.Outer",
                                     {Embed<&Outer::sample>(), Field<&Outer::name_set>("NameSet", Omit::kEmpty)});
    return t;
  }
};

TEST(RecordTest, WritesInFieldOrderWithOmission) {
  Sample s;
  EXPECT_EQ(*Marshal(s),
            R"({"Name":"","Count":0,"Port":0,"Tags":null,"Inner":null,"PlainInner":{"N":0},"Users":null})");
  s.tags.emplace();
  s.users.emplace();
  (*s.users)[10] = "ten";
  (*s.users)[9] = "nine";
  (*s.users)[-1] = "minus";
  s.flag = true;
  EXPECT_EQ(*Marshal(s), R"({"Name":"","Flag":true,"Count":0,"Port":0,"Tags":[],"Inner":null,)"
                         R"("PlainInner":{"N":0},"Users":{"-1":"minus","10":"ten","9":"nine"}})");
  Outer o;
  o.name_set = true;
  EXPECT_EQ(*Marshal(o), R"({"Name":"","Count":0,"Port":0,"Tags":null,"Inner":null,"PlainInner":{"N":0},)"
                         R"("Users":null,"NameSet":true})");
}

TEST(RecordTest, ReadsByTheConventions) {
  Sample s;
  s.name = "kept";
  ASSERT_TRUE(Unmarshal(R"({"count":7,"TAGS":["a"],"unknown":{"x":[1,2]},"Inner":{"N":3},"Name":null,)"
                        R"("plaininner":null,"port":65535,"users":{"+5":"five"}})",
                        s)
                  .has_value());
  EXPECT_EQ(s.name, "kept");
  EXPECT_EQ(s.count, 7);
  EXPECT_EQ(s.port, 65535);
  ASSERT_TRUE(s.tags.has_value());
  EXPECT_EQ(*s.tags, std::vector<std::string>{"a"});
  ASSERT_TRUE(s.inner.has_value());
  EXPECT_EQ(s.inner->n, 3);
  EXPECT_EQ(s.users->at(5), "five");

  ASSERT_TRUE(Unmarshal(R"({"Tags":null,"Inner":null})", s).has_value());
  EXPECT_FALSE(s.tags.has_value());
  EXPECT_FALSE(s.inner.has_value());

  // Keys reach their fields without regard to letter case.
  Outer o;
  ASSERT_TRUE(Unmarshal(R"({"nameset":false,"NameSet":true,"name":"x","\u004eame":"y"})", o).has_value());
  EXPECT_TRUE(o.name_set);
  EXPECT_EQ(o.sample.name, "y");
}

// Two members whose keys differ only in letter case.
struct Twins {
  std::string lower, upper;
  static const FieldTable<Twins>& JSONFields() {
    static const FieldTable<Twins> t("test.Twins", {Field<&Twins::lower>("twin"), Field<&Twins::upper>("TWIN")});
    return t;
  }
};

TEST(RecordTest, ExactKeyChoosesTheFieldWhereverItStands) {
  struct Case {
    std::string input, lower, upper;
  };
  Case cases[] = {
      {R"({"TWIN":"u","twin":"l"})", "l", "u"},
      {R"({"twin":"l","TWIN":"u"})", "l", "u"},
      {R"({"TWIN":"u","Twin":"f","other":1})", "f", "u"},
      {R"({"Twin":"f","TWIN":"u","x":0})", "f", "u"},
      {R"({"x":0,"TWIN":"u","tWIN":"f"})", "f", "u"},
      {R"({"TWIN":"u"})", "", "u"},
      {R"({"twin":"l"})", "l", ""},
      // With no exact match, the first field in declaration order takes it.
      {R"({"Twin":"f"})", "f", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Twins t;
    ASSERT_TRUE(Unmarshal(c.input, t).has_value());
    EXPECT_EQ(t.lower, c.lower);
    EXPECT_EQ(t.upper, c.upper);
  }
}

TEST(RecordTest, RejectsBadInput) {
  struct Case {
    std::string input, want;
  };
  Case cases[] = {
      {R"({"Count":1.5})", "json: cannot decode number 1.5 into int64"},
      {R"({"Port":65536})", "json: cannot decode number 65536 into uint16"},
      {R"({"Port":-1})", "json: cannot decode number -1 into uint16"},
      {R"({"Count":"1"})", "json: cannot decode string into int64"},
      {R"({"Flag":"true"})", "json: cannot decode string into bool"},
      {R"({"Tags":{}})", "json: cannot decode object into slice"},
      {R"({"Users":{"x":"y"}})", "json: cannot decode number x into int64"},
      {R"([])", "json: cannot decode array into test.Sample"},
      {R"({"Name":"a"} {})", "invalid character '{' after top-level value"},
      {R"({"Name":"a")", "unexpected end of JSON input"},
      {R"({"Name":"a",})", "invalid character '}' looking for beginning of object key string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Sample s;
    auto res = Unmarshal(c.input, s);
    EXPECT_THAT(res, harness::FailedWithMessage(c.want));
  }
  Sample s;
  auto res = Unmarshal(R"({"Name":"a","Other":1})", s, {.reject_unknown_fields = true});
  EXPECT_THAT(res, harness::FailedWithMessage("json: unknown field \"Other\""));
  EXPECT_TRUE(DecodeFirst(R"({"Name":"a"} trailing)", s).has_value());
  EXPECT_EQ(s.name, "a");
}

TEST(ReaderTest, StringsUnescapeAndRepair) {
  struct Case {
    std::string input, want;
  };
  Case cases[] = {
      {R"("a\u0041\n\/")", "aA\n/"},       {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\ud83d x")", "\xef\xbf\xbd x"}, {R"("\udc00")", "\xef\xbf\xbd"},
      {"\"\xff\"", "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::string out;
    ASSERT_TRUE(Unmarshal(c.input, out).has_value());
    EXPECT_EQ(out, c.want);
  }
}

TEST(ReaderTest, SkipValueGivesExactlyTheValue) {
  Reader r(R"([ {"a":[1, {}]} , 2 ])");
  ASSERT_TRUE(r.BeginArray());
  ASSERT_TRUE(r.NextElement());
  EXPECT_EQ(r.SkipValue(), R"({"a":[1, {}]})");
  ASSERT_TRUE(r.NextElement());
  EXPECT_EQ(r.SkipValue(), "2");
  EXPECT_FALSE(r.NextElement());
  EXPECT_TRUE(r.Finish());
}

TEST(RecordTest, RepeatedMapKeyReplacesTheEntry) {
  std::map<std::string, Inner> m;
  ASSERT_TRUE(Unmarshal(R"({"a":{"N":1},"b":{},"a":{}})", m).has_value());
  EXPECT_EQ(m.at("a").n, 0);
  EXPECT_EQ(m.size(), 2u);
}

TEST(ReaderTest, DeepNestingFailsWithoutCrashing) {
  std::string deep(200000, '[');
  EXPECT_FALSE(Validate(deep).has_value());
  std::string closed = std::string(5000, '[') + std::string(5000, ']');
  EXPECT_TRUE(Validate(closed).has_value());
}

}  // namespace
}  // namespace json
