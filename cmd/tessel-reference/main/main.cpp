// tessel-reference: prints the generated blocks of the integration reference
// and README.md, and with --update PATH... writes them into the Markdown
// documents of those folders and files, or with --check PATH... lists where
// those documents and the code part ways.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "atomicfile/atomicfile.h"
#include "cmd/tessel-reference/drift.h"
#include "cmd/tessel-reference/reference.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "tessel-reference: %s\n", message.c_str());
  return 1;
}

int print(const reference::Reference& ref) {
  std::string out;
  for (const auto& [name, content] : ref.blocks) {
    if (!out.empty()) out += "\n";
    out += "<!-- generated: " + name + " -->\n" + content + "<!-- end generated: " + name + " -->\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

int update(const reference::Reference& ref, const std::vector<std::string>& paths) {
  auto docs = reference::LoadDocuments(paths);
  if (!docs) return fail(docs.error().Message());
  auto changed = reference::Refill(ref, *docs);
  if (!changed) return fail(changed.error().Message());
  for (const reference::Document& doc : *changed) {
    auto written =
        atomicfile::WriteFile(doc.path, {reinterpret_cast<const uint8_t*>(doc.text.data()), doc.text.size()}, 0644);
    if (!written) return fail(written.error().Message());
    std::fprintf(stderr, "updated %s\n", doc.path.c_str());
  }
  return 0;
}

int check(const reference::Reference& ref, const std::vector<std::string>& paths) {
  auto docs = reference::LoadDocuments(paths);
  if (!docs) return fail(docs.error().Message());
  auto drift = reference::Drift(ref, *docs);
  for (const std::string& line : drift) std::fprintf(stderr, "%s\n", line.c_str());
  return drift.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  reference::Reference ref = reference::FromCode();
  if (argc == 1) return print(ref);
  std::vector<std::string> paths(argv + 2, argv + argc);
  if (argc >= 3 && std::string_view(argv[1]) == "--update") return update(ref, paths);
  if (argc >= 3 && std::string_view(argv[1]) == "--check") return check(ref, paths);
  return fail("usage: tessel-reference [--update PATH... | --check PATH...]");
}
