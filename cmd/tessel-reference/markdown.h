#pragma once

// The marks that tie a Markdown document of the reference to the code:
//   <!-- generated: NAME --> ... <!-- end generated: NAME -->  a generated block
//   <!-- command: PROGRAM COMMAND -->                          a command's section
//   <!-- members: RECORD --> and the table right after it     a record's members,
//     each row's first cell holding one member as `name`.
// Each mark stands alone on its line.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace reference {

struct Marked {
  std::string name;
  size_t line = 0;  // 1-based line of the mark
};

struct GeneratedBlock : Marked {
  std::string content;  // everything between the two marks' lines
};

struct MemberTable : Marked {
  std::vector<std::string> members;
};

struct MarkedDocument {
  std::vector<GeneratedBlock> blocks;
  std::vector<Marked> commands;
  std::vector<MemberTable> tables;
};

// The marks of `text`. Fails, naming the line, on a block without its end
// mark, a members mark without a table after it, or a table row whose first
// cell is not one `name`.
base::Result<MarkedDocument> ParseMarks(std::string_view text);

// `text` with the content of every generated block replaced by its entry in
// `blocks`; everything else stays byte for byte. Fails as ParseMarks does, and
// on a block that `blocks` has no entry for.
base::Result<std::string> FillBlocks(std::string_view text, const std::map<std::string, std::string>& blocks);

}  // namespace reference
