#include "cmd/tessel-reference/drift.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "base/encoding.h"
#include "base/file.h"
#include "base/format.h"
#include "base/syserror.h"
#include "cmd/tessel-reference/markdown.h"

namespace reference {
namespace {

std::string where(const Document& doc, size_t line) { return base::Format("%s:%d: ", doc.name, line); }

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

void checkTable(const Document& doc, const MemberTable& table, const std::vector<std::string>& record,
                std::vector<std::string>& out) {
  for (const std::string& m : record) {
    if (!contains(table.members, m)) {
      out.push_back(where(doc, table.line) + base::Format("member table %q lacks the member %q", table.name, m));
    }
  }
  for (const std::string& m : table.members) {
    if (!contains(record, m)) {
      out.push_back(where(doc, table.line) +
                    base::Format("member table %q lists %q, which the record does not have", table.name, m));
    }
  }
}

}  // namespace

base::Result<std::vector<Document>> LoadDocuments(const std::vector<std::string>& paths) {
  std::vector<Document> docs;
  for (const std::string& path : paths) {
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) {
      base::Bytes bytes = TRY(base::ReadFile(path));
      docs.push_back({path, path, std::string(base::AsText(bytes))});
      continue;
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
      if (entry.is_regular_file() && entry.path().extension() == ".md") names.push_back(entry.path().filename());
    }
    if (ec) return base::Error::FromSystem(ec, "cannot list " + path);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      base::Bytes bytes = TRY(base::ReadFile(path + "/" + name));
      docs.push_back({name, path + "/" + name, std::string(base::AsText(bytes))});
    }
  }
  return docs;
}

std::vector<std::string> Drift(const Reference& ref, const std::vector<Document>& docs) {
  std::vector<std::string> out;
  std::set<std::string> blocks_seen, commands_seen, records_seen;
  for (const Document& doc : docs) {
    auto marks = ParseMarks(doc.text);
    if (!marks) {
      out.push_back(doc.name + ": " + marks.error().Message());
      continue;
    }
    for (const GeneratedBlock& block : marks->blocks) {
      blocks_seen.insert(block.name);
      auto want = ref.blocks.find(block.name);
      if (want == ref.blocks.end()) {
        out.push_back(where(doc, block.line) +
                      base::Format("generated block %q is not one the code makes", block.name));
      } else if (block.content != want->second) {
        out.push_back(where(doc, block.line) +
                      base::Format("generated block %q differs from the code: run ./run docs", block.name));
      }
    }
    for (const Marked& command : marks->commands) {
      commands_seen.insert(command.name);
      if (!contains(ref.commands, command.name)) {
        out.push_back(where(doc, command.line) +
                      base::Format("section marked for %q, which is no command", command.name));
      }
    }
    for (const MemberTable& table : marks->tables) {
      records_seen.insert(table.name);
      auto record = ref.records.find(table.name);
      if (record == ref.records.end()) {
        out.push_back(where(doc, table.line) + base::Format("member table for %q, which is no record", table.name));
      } else {
        checkTable(doc, table, record->second, out);
      }
    }
  }
  for (const auto& [name, content] : ref.blocks) {
    if (!blocks_seen.contains(name)) {
      out.push_back(base::Format("no document holds the generated block %q: add its marks, then run ./run docs", name));
    }
  }
  for (const std::string& command : ref.commands) {
    if (!commands_seen.contains(command)) {
      out.push_back(base::Format("command %q has no section marked <!-- command: %s -->", command, command));
    }
  }
  for (const auto& [name, members] : ref.records) {
    if (!records_seen.contains(name)) {
      out.push_back(base::Format("record %q has no member table marked <!-- members: %s -->", name, name));
    }
  }
  return out;
}

base::Result<std::vector<Document>> Refill(const Reference& ref, const std::vector<Document>& docs) {
  std::vector<Document> changed;
  for (const Document& doc : docs) {
    auto text = FillBlocks(doc.text, ref.blocks);
    if (!text) return base::Errorf("%s: %s", doc.name, text.error().Message());
    if (*text != doc.text) changed.push_back({doc.name, doc.path, std::move(*text)});
  }
  return changed;
}

}  // namespace reference
