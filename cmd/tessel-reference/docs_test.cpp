#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/tessel-reference/drift.h"
#include "cmd/tessel-reference/reference.h"

namespace reference {
namespace {

// The reference in docs/ and README.md say what the code does: their
// generated blocks are the generator's, every command has its section, and
// every member table lists exactly its record's members.
TEST(ReferenceTest, DocsAgreeWithTheCode) {
  auto docs = LoadDocuments({TESSEL_DOCS_DIR, TESSEL_README});
  ASSERT_TRUE(docs.has_value()) << docs.error().Message();
  std::vector<std::string> drift = Drift(FromCode(), *docs);
  for (const std::string& line : drift) ADD_FAILURE() << line;
}

}  // namespace
}  // namespace reference
