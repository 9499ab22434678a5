#include "cmd/tessel-reference/reference.h"

#include <string_view>

#include "cmd/tessel-agent/agent.h"
#include "cmd/tessel-agent/request.h"
#include "cmd/tessel-agent/result.h"
#include "cmd/tessel-agent/texts.h"
#include "cmd/tessel-migrate/migrate.h"
#include "cmd/tessel-migrate/output.h"
#include "internal/migration/messages.h"
#include "internal/migration/migration.h"

namespace reference {
namespace {

constexpr std::string_view kAgent = "tessel-agent";
constexpr std::string_view kMigrate = "tessel-migrate";

std::string code(std::string_view text) { return "`" + Cell(text) + "`"; }

std::string row(std::initializer_list<std::string> cells) {
  std::string row = "|";
  for (const std::string& c : cells) row += " " + c + " |";
  return row + "\n";
}

std::string header(std::initializer_list<std::string> titles) {
  std::string out = row(titles);
  out += "|";
  for (size_t i = 0; i < titles.size(); ++i) out += "---|";
  return out + "\n";
}

// A blank line on each side keeps a table or list apart from the markers.
std::string block(const std::string& body) { return "\n" + body + "\n"; }

std::string agentErrors() {
  std::string out = header({"Code", "Message", "Meaning", "What to do"});
  for (const agent::failureText& t : agent::failureTexts()) {
    out += row({code(t.error), code(t.message), Cell(t.meaning), Cell(t.action)});
  }
  return block(out);
}

std::string migrateErrors() {
  std::string out = header({"Message", "Meaning", "What to do"});
  for (const migration::MessageText& t : migration::MessageTexts()) {
    out += row({code(t.text), Cell(t.meaning), Cell(t.action)});
  }
  return block(out);
}

template <typename Command>
void addCommands(Reference& ref, std::string_view program, std::span<const Command> commands) {
  std::string list;
  for (const Command& c : commands) {
    std::string name = std::string(program) + " " + std::string(c.name);
    list += "- " + code(name) + ": " + Cell(c.summary) + "\n";
    ref.commands.push_back(std::move(name));
  }
  ref.blocks[std::string(program) + " commands"] = block(list);
}

// One item per package: its folder and summary.
std::string packageList() {
  std::string list;
  for (const Package& p : Packages()) list += "- " + code(p.folder) + ": " + std::string(p.summary) + "\n";
  return block(list);
}

template <typename Rec>
std::vector<std::string> members() {
  std::vector<std::string> names;
  for (const auto& f : Rec::JSONFields().Fields()) names.emplace_back(f.key);
  return names;
}

constexpr Package kPackages[] = {
#include "cmd/tessel-reference/packages.inc"
};

}  // namespace

std::span<const Package> Packages() { return kPackages; }

std::string Cell(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '|') {
      out += "\\|";
    } else if (c == '\n' || c == '\r') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

Reference FromCode() {
  Reference ref;
  ref.blocks["tessel-agent errors"] = agentErrors();
  ref.blocks["tessel-migrate errors"] = migrateErrors();
  ref.blocks["packages"] = packageList();
  addCommands(ref, kAgent, agent::commands());
  addCommands(ref, kMigrate, migrate::commands());
  ref.records["tessel-agent result"] = members<agent::result>();
  ref.records["tessel-agent begin-request"] = members<agent::beginRequest>();
  ref.records["tessel-migrate snapshot"] = members<migration::Snapshot>();
  ref.records["tessel-migrate prepared"] = members<migration::Prepared>();
  ref.records["tessel-migrate restored"] = members<migrate::restoredResult>();
  ref.records["tessel-migrate error"] = members<migrate::errorResult>();
  return ref;
}

}  // namespace reference
