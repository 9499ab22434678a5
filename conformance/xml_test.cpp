#include "conformance/xml.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness/result_matchers.h"

namespace conformance {
namespace {

using harness::FailedWithMessage;
using ::testing::HasSubstr;

TEST(ConformanceXMLTest, ReadsElementsAttributesTextAndEntities) {
  auto doc = ParseXML(
      "<?xml version=\"1.0\"?>\n<!-- a comment -->\n"
      "<a x=\"1 &lt; 2 &amp;&amp; &quot;q&quot;\" y='it&apos;s'>"
      "one &#x41;&#66;&#x20AC;&#x1F600;<b/><![CDATA[<raw & kept>]]><c z=\"&#x0A;\">in c</c></a>\n");
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  EXPECT_EQ(doc->name, "a");
  EXPECT_EQ(doc->Attribute("x"), "1 < 2 && \"q\"");
  EXPECT_EQ(doc->Attribute("y"), "it's");
  EXPECT_TRUE(doc->HasAttribute("y"));
  EXPECT_FALSE(doc->HasAttribute("z"));
  EXPECT_EQ(doc->Attribute("z"), "");
  EXPECT_EQ(doc->text, "one AB\xE2\x82\xAC\xF0\x9F\x98\x80<raw & kept>");
  ASSERT_EQ(doc->children.size(), 2u);
  EXPECT_EQ(doc->Children("c").size(), 1u);
  EXPECT_EQ(doc->Children("c")[0]->Attribute("z"), "\n");
  EXPECT_EQ(doc->Children("c")[0]->text, "in c");
}

std::string Nested(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "<a>";
    close += "</a>";
  }
  return open + close;
}

TEST(ConformanceXMLTest, MalformedDocumentsFail) {
  struct Case {
    std::string document, message;
  };
  Case cases[] = {
      {"", "no root element"},
      {"<a>", "unclosed element <a>"},
      {"<a></b>", "</b> closes <a>"},
      {"<a x=1/>", "attribute x without quotes"},
      {"<a x/>", "attribute x without a value"},
      {"<a>&nbsp;</a>", "unknown entity &nbsp;"},
      {"<a>&#xD800;</a>", "bad character reference &#xD800;"},
      {"<a>&#0;</a>", "bad character reference &#0;"},
      {"<a x=\"&amp\"/>", "unterminated entity"},
      {"<a/><b/>", "content after the root element"},
      {"<!DOCTYPE a><a/>", "document type declarations are not read"},
      {"<a><![CDATA[x</a>", "unterminated CDATA section"},
      {Nested(100), "elements nested too deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    EXPECT_THAT(ParseXML(c.document), FailedWithMessage(HasSubstr(c.message)));
  }
}

TEST(ConformanceXMLTest, EscapeReadsBackAsTheSameText) {
  std::string text = "a<b>&\"c\"\td\ne\r'f' \xE2\x82\xAC";
  EXPECT_EQ(EscapeXML(text), "a&lt;b&gt;&amp;&quot;c&quot;&#x9;d&#xA;e&#xD;'f' \xE2\x82\xAC");
  auto doc = ParseXML("<t v=\"" + EscapeXML(text) + "\">" + EscapeXML(text) + "</t>");
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  EXPECT_EQ(doc->Attribute("v"), text);
  EXPECT_EQ(doc->text, text);
}

TEST(ConformanceXMLTest, EscapeReplacesWhatXMLCannotHold) {
  // A control character and a byte that is not UTF-8 would make the report unreadable.
  EXPECT_EQ(EscapeXML(std::string("a\x01"
                                  "b\xFF"
                                  "c\x00",
                                  6)),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD"
            "c\xEF\xBF\xBD");
}

}  // namespace
}  // namespace conformance
