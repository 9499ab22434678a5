// tessel-reference: prints the integration reference's generated blocks, and
// with --update DIR writes them into the Markdown documents of DIR, or with
// --check DIR lists where those documents and the code part ways.

#include <cstdio>
#include <string>
#include <string_view>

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

int update(const reference::Reference& ref, const std::string& dir) {
  auto docs = reference::LoadDocuments(dir);
  if (!docs) return fail(docs.error().Message());
  auto changed = reference::Refill(ref, *docs);
  if (!changed) return fail(changed.error().Message());
  for (const reference::Document& doc : *changed) {
    std::string path = dir + "/" + doc.name;
    auto written =
        atomicfile::WriteFile(path, {reinterpret_cast<const uint8_t*>(doc.text.data()), doc.text.size()}, 0644);
    if (!written) return fail(written.error().Message());
    std::fprintf(stderr, "updated %s\n", path.c_str());
  }
  return 0;
}

int check(const reference::Reference& ref, const std::string& dir) {
  auto docs = reference::LoadDocuments(dir);
  if (!docs) return fail(docs.error().Message());
  auto drift = reference::Drift(ref, *docs);
  for (const std::string& line : drift) std::fprintf(stderr, "%s\n", line.c_str());
  return drift.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  reference::Reference ref = reference::FromCode();
  if (argc == 1) return print(ref);
  if (argc == 3 && std::string_view(argv[1]) == "--update") return update(ref, argv[2]);
  if (argc == 3 && std::string_view(argv[1]) == "--check") return check(ref, argv[2]);
  return fail("usage: tessel-reference [--update DIR | --check DIR]");
}
