#pragma once

// The XML this package reads (GoogleTest's result files) and writes (the
// JUnit report): elements, attributes, text and CDATA, with the five named
// entities and character references. No namespaces, no DTD.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace conformance {

struct XMLElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // decoded, in document order
  std::vector<XMLElement> children;
  std::string text;  // the element's own text and CDATA, decoded, concatenated

  // The attribute's value, or "" when it is absent.
  std::string_view Attribute(std::string_view attribute) const;
  bool HasAttribute(std::string_view attribute) const;
  // The direct children named `child`.
  std::vector<const XMLElement*> Children(std::string_view child) const;
};

// The document's root element. A declaration, comments and processing
// instructions are passed over; anything malformed (an unclosed or
// mismatched element, an unknown entity, text after the root) fails.
base::Result<XMLElement> ParseXML(std::string_view document);

// `text` with &, <, > and " as entities, tabs and line ends as character
// references (so that an attribute keeps them), and the characters XML 1.0
// cannot hold (controls, invalid UTF-8) as U+FFFD.
std::string EscapeXML(std::string_view text);

}  // namespace conformance
