#pragma once

// Where the reference's Markdown documents and the code part ways.

#include <string>
#include <vector>

#include "base/result.h"
#include "cmd/tessel-reference/reference.h"

namespace reference {

struct Document {
  std::string name;  // for the messages: the file name in a folder, else the path as given
  std::string path;  // where it is written back
  std::string text;
};

// For each of `paths` in turn: a folder's *.md files directly in it, by
// name, or the file itself.
base::Result<std::vector<Document>> LoadDocuments(const std::vector<std::string>& paths);

// One line per disagreement between `docs` and `ref`, naming file and line
// where there is one: a generated block that differs from the code's, is
// missing or is unknown; a command without its marked section, or a section
// for no command; a record without a member table, or a table that lacks a
// member or lists one the record lacks. Empty when they agree.
std::vector<std::string> Drift(const Reference& ref, const std::vector<Document>& docs);

// The documents whose generated blocks `ref` changes, with their new text.
base::Result<std::vector<Document>> Refill(const Reference& ref, const std::vector<Document>& docs);

}  // namespace reference
