#include "harness/document_record.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "base/encoding.h"
#include "base/format.h"
#include "base/syserror.h"
#include "harness/env.h"
#include "harness/program_path.h"
#include "json/writer.h"

namespace harness {
namespace {

std::string_view BaseName(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void WriteBytes(json::Writer& w, std::string_view bytes) {
  w.String(base::Base64Encode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
}

// Drawn once: every record of this test process goes to the same file.
const std::string& RecordFileName() {
  static const std::string name = [] {
    std::random_device rd;
    uint64_t n = (static_cast<uint64_t>(rd()) << 32) | rd();
    return base::Format("runs-%d.jsonl", n);
  }();
  return name;
}

}  // namespace

std::string RecordedProgramName(std::string_view path) {
  std::string_view name = BaseName(path);
  if (name.ends_with(".exe")) name.remove_suffix(4);
  if (name == "tessel-agent" || name == "tessel-migrate") return std::string(name);
  return "";
}

std::string EncodeProgramRun(const ProgramRun& run) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("program");
  w.String(run.program);
  w.Key("args");
  w.BeginArray();
  for (const std::string& a : run.args) w.String(a);
  w.EndArray();
  w.Key("exit_code");
  w.Int(run.exit_code);
  w.Key("stdin");
  if (run.input) {
    WriteBytes(w, *run.input);
  } else {
    w.Null();
  }
  w.Key("stdout");
  WriteBytes(w, run.output);
  w.Key("stderr");
  WriteBytes(w, run.errors);
  w.EndObject();
  out += '\n';
  return out;
}

base::Result<void> AppendProgramRun(std::string_view dir, const ProgramRun& run) {
  static std::mutex mu;
  std::string line = EncodeProgramRun(run);
  std::string host_dir = HostPath(dir);
  std::string path = HostPath(std::string(dir) + "/" + RecordFileName());
  std::lock_guard lock(mu);
  // The first test to record makes the directory.
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(host_dir), ec);
  if (ec) return base::Error::FromSystem(ec, "cannot make " + host_dir);
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.close();
  if (!out) return base::Errorf("cannot append a program run to %s", path);
  return {};
}

bool RecordingProgramRuns() { return !GetEnv(kDocumentRecordVariable).value_or("").empty(); }

base::Result<void> RecordProgramRun(const ProgramRun& run) {
  std::optional<std::string> dir = GetEnv(kDocumentRecordVariable);
  if (!dir || dir->empty()) return {};
  return AppendProgramRun(*dir, run);
}

}  // namespace harness
