#include "conformance/host_protocol.h"

#include <charconv>

#include "base/file.h"
#include "base/format.h"
#include "paths/paths.h"

namespace conformance {

namespace {

constexpr std::string_view kEnvFlag = "--env";
constexpr std::string_view kStdinFlag = "--stdin";
constexpr std::string_view kEndOfFlags = "--";

base::Result<std::string> ReadText(const std::string& path) {
  base::Bytes b = TRY(base::ReadFile(path));
  return std::string(b.begin(), b.end());
}

}  // namespace

std::vector<std::string> HostArguments(const HostRequest& request) {
  std::vector<std::string> out = {request.mode == HostMode::kService ? "service" : "run", request.exchange_dir,
                                  std::to_string(request.limit.count())};
  for (const auto& [name, value] : request.env) {
    out.emplace_back(kEnvFlag);
    out.push_back(name + "=" + value);
  }
  if (request.has_stdin) out.emplace_back(kStdinFlag);
  out.emplace_back(kEndOfFlags);
  out.push_back(request.program);
  out.insert(out.end(), request.args.begin(), request.args.end());
  return out;
}

base::Result<HostRequest> ParseHostArguments(const std::vector<std::string>& args) {
  if (args.size() < 5)
    return base::Error("expected: service|run DIR LIMIT_MS [--env NAME=VALUE]... [--stdin] -- PROGRAM");
  HostRequest r;
  if (args[0] == "service") {
    r.mode = HostMode::kService;
  } else if (args[0] != "run") {
    return base::Error("unknown mode " + args[0]);
  }
  r.exchange_dir = args[1];
  long long ms = 0;
  auto [end, ec] = std::from_chars(args[2].data(), args[2].data() + args[2].size(), ms);
  if (ec != std::errc() || end != args[2].data() + args[2].size() || ms <= 0) {
    return base::Error("bad time limit " + args[2]);
  }
  r.limit = std::chrono::milliseconds(ms);
  size_t i = 3;
  for (; i < args.size() && args[i] != kEndOfFlags; ++i) {
    if (args[i] == kStdinFlag) {
      r.has_stdin = true;
    } else if (args[i] == kEnvFlag && i + 1 < args.size() && args[i + 1].find('=', 1) != std::string::npos) {
      size_t eq = args[i + 1].find('=', 1);
      r.env.emplace_back(args[i + 1].substr(0, eq), args[i + 1].substr(eq + 1));
      ++i;
    } else {
      return base::Error("bad argument " + args[i]);
    }
  }
  if (i + 1 >= args.size()) return base::Error("no program after --");
  r.program = args[i + 1];
  r.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 2, args.end());
  return r;
}

base::Result<std::optional<harness::RunResult>> ReadHostResult(const std::string& exchange_dir) {
  auto status = ReadText(paths::JoinPath(exchange_dir, kHostStatus));
  if (!status) {
    if (status.error().Is(base::kErrNotExist)) return std::optional<harness::RunResult>();
    return status.error();
  }
  if (status->starts_with("error: ")) return base::Error("the host could not run the program: " + status->substr(7));
  harness::RunResult result;
  auto [end, ec] = std::from_chars(status->data(), status->data() + status->size(), result.exit_code);
  if (ec != std::errc() || end != status->data() + status->size()) {
    return base::Error("the host's status file holds " + base::Quote(*status));
  }
  result.out = TRY(ReadText(paths::JoinPath(exchange_dir, kHostStdout)));
  result.err = TRY(ReadText(paths::JoinPath(exchange_dir, kHostStderr)));
  return std::optional<harness::RunResult>(std::move(result));
}

}  // namespace conformance
