#include "cmd/tessel-reference/markdown.h"

#include <optional>

#include "base/format.h"

namespace reference {
namespace {

constexpr std::string_view kBlockStart = "<!-- generated: ";
constexpr std::string_view kBlockEnd = "<!-- end generated: ";
constexpr std::string_view kCommand = "<!-- command: ";
constexpr std::string_view kMembers = "<!-- members: ";
constexpr std::string_view kClose = " -->";

struct textLine {
  std::string_view text;  // without its line break
  size_t begin = 0;       // offset of its first byte
  size_t end = 0;         // offset after its line break
};

std::vector<textLine> splitLines(std::string_view text) {
  std::vector<textLine> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t stop = nl == std::string_view::npos ? text.size() : nl;
    size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view line = text.substr(pos, stop - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back({line, pos, next});
    pos = next;
  }
  return lines;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The NAME of a line that is exactly `<prefix>NAME -->`, else nothing.
std::optional<std::string> markName(std::string_view line, std::string_view prefix) {
  line = trim(line);
  if (!line.starts_with(prefix) || !line.ends_with(kClose) || line.size() < prefix.size() + kClose.size()) {
    return std::nullopt;
  }
  std::string_view name = trim(line.substr(prefix.size(), line.size() - prefix.size() - kClose.size()));
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

bool isTableRow(std::string_view line) { return trim(line).starts_with('|'); }

// The first cell of a table row, trimmed.
std::string_view firstCell(std::string_view row) {
  row = trim(row).substr(1);
  size_t bar = row.find('|');
  return trim(bar == std::string_view::npos ? row : row.substr(0, bar));
}

base::Error lineError(size_t line, std::string_view what) { return base::Errorf("line %d: %s", line, what); }

struct parsedText {
  MarkedDocument doc;
  // For each block, the offsets of its content in the text.
  std::vector<std::pair<size_t, size_t>> spans;
};

base::Result<std::vector<std::string>> readMemberTable(const std::vector<textLine>& lines, size_t& i,
                                                       size_t mark_line) {
  while (i < lines.size() && trim(lines[i].text).empty()) ++i;
  if (i + 1 >= lines.size() || !isTableRow(lines[i].text) || !isTableRow(lines[i + 1].text)) {
    return lineError(mark_line, "no table after the members mark");
  }
  i += 2;  // the header and the delimiter row
  std::vector<std::string> members;
  for (; i < lines.size() && isTableRow(lines[i].text); ++i) {
    std::string_view cell = firstCell(lines[i].text);
    if (cell.size() < 3 || cell.front() != '`' || cell.back() != '`' ||
        cell.substr(1, cell.size() - 2).find('`') != std::string_view::npos) {
      return lineError(i + 1, base::Format("first cell %q is not one `name`", cell));
    }
    members.emplace_back(cell.substr(1, cell.size() - 2));
  }
  --i;
  return members;
}

base::Result<parsedText> parse(std::string_view text) {
  parsedText out;
  std::vector<textLine> lines = splitLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t line_no = i + 1;
    if (auto name = markName(lines[i].text, kBlockStart)) {
      size_t j = i + 1;
      while (j < lines.size() && markName(lines[j].text, kBlockEnd) != name) ++j;
      if (j == lines.size()) return lineError(line_no, base::Format("generated block %q has no end mark", *name));
      size_t begin = lines[i].end;
      size_t end = lines[j].begin;
      out.doc.blocks.push_back({{*name, line_no}, std::string(text.substr(begin, end - begin))});
      out.spans.emplace_back(begin, end);
      i = j;
    } else if (auto end_name = markName(lines[i].text, kBlockEnd)) {
      return lineError(line_no, base::Format("end mark of generated block %q without its start", *end_name));
    } else if (auto command = markName(lines[i].text, kCommand)) {
      out.doc.commands.push_back({*command, line_no});
    } else if (auto record = markName(lines[i].text, kMembers)) {
      ++i;
      auto members = TRY(readMemberTable(lines, i, line_no));
      out.doc.tables.push_back({{*record, line_no}, std::move(members)});
    }
  }
  return out;
}

}  // namespace

base::Result<MarkedDocument> ParseMarks(std::string_view text) { return TRY(parse(text)).doc; }

base::Result<std::string> FillBlocks(std::string_view text, const std::map<std::string, std::string>& blocks) {
  parsedText parsed = TRY(parse(text));
  std::string out;
  size_t pos = 0;
  for (size_t k = 0; k < parsed.spans.size(); ++k) {
    const GeneratedBlock& block = parsed.doc.blocks[k];
    auto it = blocks.find(block.name);
    if (it == blocks.end()) {
      return lineError(block.line, base::Format("no generated block is named %q", block.name));
    }
    out.append(text.substr(pos, parsed.spans[k].first - pos));
    out += it->second;
    pos = parsed.spans[k].second;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace reference
