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

std::string Code(std::string_view text) { return "`" + Cell(text) + "`"; }

std::string Row(std::initializer_list<std::string> cells) {
  std::string row = "|";
  for (const std::string& c : cells) row += " " + c + " |";
  return row + "\n";
}

std::string Header(std::initializer_list<std::string> titles) {
  std::string out = Row(titles);
  out += "|";
  for (size_t i = 0; i < titles.size(); ++i) out += "---|";
  return out + "\n";
}

// A blank line on each side keeps a table or list apart from the markers.
std::string Block(const std::string& body) { return "\n" + body + "\n"; }

std::string AgentErrors() {
  std::string out = Header({"Code", "Message", "Meaning", "What to do"});
  for (const agent::failureText& t : agent::failureTexts()) {
    out += Row({Code(t.error), Code(t.message), Cell(t.meaning), Cell(t.action)});
  }
  return Block(out);
}

std::string MigrateErrors() {
  std::string out = Header({"Message", "Meaning", "What to do"});
  for (const migration::MessageText& t : migration::MessageTexts()) {
    out += Row({Code(t.text), Cell(t.meaning), Cell(t.action)});
  }
  return Block(out);
}

template <typename Command>
void AddCommands(Reference& ref, std::string_view program, std::span<const Command> commands) {
  std::string list;
  for (const Command& c : commands) {
    std::string name = std::string(program) + " " + std::string(c.name);
    list += "- " + Code(name) + ": " + Cell(c.summary) + "\n";
    ref.commands.push_back(std::move(name));
  }
  ref.blocks[std::string(program) + " commands"] = Block(list);
}

template <typename Rec>
std::vector<std::string> Members() {
  std::vector<std::string> names;
  for (const auto& f : Rec::JsonFields().Fields()) names.emplace_back(f.key);
  return names;
}

}  // namespace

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
  ref.blocks["tessel-agent errors"] = AgentErrors();
  ref.blocks["tessel-migrate errors"] = MigrateErrors();
  AddCommands(ref, kAgent, agent::commands());
  AddCommands(ref, kMigrate, migrate::commands());
  ref.records["tessel-agent result"] = Members<agent::result>();
  ref.records["tessel-agent begin-request"] = Members<agent::beginRequest>();
  ref.records["tessel-migrate snapshot"] = Members<migration::Snapshot>();
  ref.records["tessel-migrate prepared"] = Members<migration::Prepared>();
  ref.records["tessel-migrate restored"] = Members<migrate::restoredResult>();
  ref.records["tessel-migrate error"] = Members<migrate::errorResult>();
  return ref;
}

}  // namespace reference
