#include "conformance/report.h"

#include <cstdint>
#include <cstdio>
#include <map>

#include "base/format.h"
#include "conformance/xml.h"
#include "json/writer.h"

namespace conformance {

namespace {

constexpr std::string_view kNotShownPrefix = "not shown here: ";

std::string_view OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::kPassed: return "passed";
    case Outcome::kFailed: return "failed";
    case Outcome::kNotShown: return "not shown here";
  }
  return "";
}

std::string SkipReason(std::string_view message) {
  // GoogleTest puts "Skipped" on a line of its own before the message.
  if (message.starts_with("Skipped\n")) message.remove_prefix(8);
  // The scopes a check was in when it stopped belong to a failure's story, not to a reason.
  if (size_t trace = message.find("\nGoogle Test trace:"); trace != std::string_view::npos) {
    message = message.substr(0, trace);
  }
  while (message.ends_with('\n')) message.remove_suffix(1);
  if (message.starts_with(kNotShownPrefix)) message.remove_prefix(kNotShownPrefix.size());
  if (message.empty()) return "skipped without a reason";
  return std::string(message);
}

// A Windows exit status is often an NTSTATUS, which reads in hexadecimal.
std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

std::string Seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", s);
  return buf;
}

}  // namespace

Counts Count(const std::vector<TestEntry>& tests) {
  Counts c;
  for (const TestEntry& t : tests) {
    switch (t.outcome) {
      case Outcome::kPassed: ++c.passed; break;
      case Outcome::kFailed: ++c.failed; break;
      case Outcome::kNotShown: ++c.not_shown; break;
    }
  }
  return c;
}

std::vector<TestEntry> ProgramEntries(const PlannedProgram& program, const Selection& selection,
                                      const base::Result<std::vector<GTestResult>>& xml, const ProgramRun& run,
                                      int limit_seconds) {
  std::vector<TestEntry> entries;
  auto add = [&](std::string name, Outcome outcome, std::string reason) {
    entries.push_back({std::move(name), program.path, program.labels, outcome, std::move(reason)});
  };
  std::map<std::string, const GTestResult*> results;
  bool a_test_failed = false;
  if (xml) {
    for (const GTestResult& r : *xml) {
      results.emplace(r.name, &r);
      a_test_failed |= r.status == GTestResult::Status::kFailed;
    }
  }
  bool started = run.failure.empty() && !selection.run.empty();
  for (const std::string& name : selection.run) {
    auto found = results.find(name);
    if (!started || !xml) continue;
    if (found == results.end()) {
      add(name, Outcome::kFailed, "no result: the program ended before it reported this test");
      continue;
    }
    switch (found->second->status) {
      case GTestResult::Status::kPassed: add(name, Outcome::kPassed, ""); break;
      case GTestResult::Status::kFailed: add(name, Outcome::kFailed, found->second->message); break;
      case GTestResult::Status::kSkipped: add(name, Outcome::kNotShown, SkipReason(found->second->message)); break;
      case GTestResult::Status::kNotRun: add(name, Outcome::kNotShown, "disabled in the program"); break;
    }
  }
  for (const auto& [name, reason] : selection.not_run) add(name, Outcome::kNotShown, reason);

  std::string failure;
  if (!run.failure.empty()) {
    failure = run.failure;
  } else if (!started) {
    return entries;
  } else if (run.timed_out) {
    failure =
        base::Format("still running after its limit of %d s, so it was ended with what it started", limit_seconds);
  } else if (!xml) {
    failure = base::Format("left no readable result file (exit status %s): %s",
                           run.exit_status ? std::to_string(*run.exit_status) : "unknown", xml.error().Message());
  } else if (run.exit_status.value_or(0) != 0 && !a_test_failed) {
    failure = base::Format("exited with status %d (%s) without a failed test", *run.exit_status,
                           Hex(static_cast<uint32_t>(*run.exit_status)));
  }
  if (!failure.empty()) add(program.path, Outcome::kFailed, failure);
  return entries;
}

std::string JUnitXML(const Report& report) {
  // One suite per program, in the order they ran; a program's own entry
  // belongs to its suite.
  std::vector<std::string> order;
  std::map<std::string, std::vector<TestEntry>> by_program;
  for (const TestEntry& t : report.tests) {
    auto [it, fresh] = by_program.try_emplace(t.program);
    if (fresh) order.push_back(t.program);
    it->second.push_back(t);
  }
  std::map<std::string, double> seconds;
  for (const ProgramRun& r : report.programs) seconds[r.path] += r.seconds;
  auto attributes = [](const Counts& c, double time) {
    return base::Format(" tests=\"%d\" failures=\"%d\" errors=\"0\" skipped=\"%d\" time=\"%s\"",
                        c.passed + c.failed + c.not_shown, c.failed, c.not_shown, Seconds(time));
  };
  double total = 0;
  for (const auto& [path, s] : seconds) total += s;
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<testsuites name=\"tessel-conformance\"" + attributes(Count(report.tests), total) + ">\n";
  for (const std::string& program : order) {
    const auto& tests = by_program[program];
    out += "  <testsuite name=\"" + EscapeXML(program) + "\"" + attributes(Count(tests), seconds[program]) + ">\n";
    for (const TestEntry& t : tests) {
      out += "    <testcase name=\"" + EscapeXML(t.name) + "\" classname=\"" + EscapeXML(program) + "\"";
      switch (t.outcome) {
        case Outcome::kPassed: out += "/>\n"; break;
        case Outcome::kFailed:
          out += ">\n      <failure message=\"" + EscapeXML(t.reason) + "\"/>\n    </testcase>\n";
          break;
        case Outcome::kNotShown:
          out += ">\n      <skipped message=\"" + EscapeXML(std::string(kNotShownPrefix) + t.reason) +
                 "\"/>\n    </testcase>\n";
          break;
      }
    }
    out += "  </testsuite>\n";
  }
  out += "</testsuites>\n";
  return out;
}

base::Result<std::string> SummaryJSON(const Report& report) {
  std::string out;
  json::Writer w(out, json::Writer::Style::kIndented);
  w.BeginObject();
  w.Key("machine");
  w.BeginObject();
  for (const auto& [name, value] : report.machine) {
    w.Key(name);
    w.String(value);
  }
  w.EndObject();
  Counts c = Count(report.tests);
  w.Key("counts");
  w.BeginObject();
  for (const auto& [key, n] : {std::pair{"passed", c.passed}, {"failed", c.failed}, {"not_shown", c.not_shown}}) {
    w.Key(key);
    w.Int(n);
  }
  w.EndObject();
  w.Key("programs");
  w.BeginArray();
  for (const ProgramRun& r : report.programs) {
    w.BeginObject();
    w.Key("path");
    w.String(r.path);
    w.Key("exit_status");
    if (r.exit_status) {
      w.Int(*r.exit_status);
    } else {
      w.Null();
    }
    w.Key("timed_out");
    w.Bool(r.timed_out);
    w.Key("seconds");
    w.Double(r.seconds);
    w.Key("log");
    w.String(r.log);
    if (!r.failure.empty()) {
      w.Key("failure");
      w.String(r.failure);
    }
    w.EndObject();
  }
  w.EndArray();
  w.Key("tests");
  w.BeginArray();
  for (const TestEntry& t : report.tests) {
    w.BeginObject();
    w.Key("name");
    w.String(t.name);
    w.Key("program");
    w.String(t.program);
    w.Key("labels");
    w.BeginArray();
    for (const std::string& l : t.labels) w.String(l);
    w.EndArray();
    w.Key("outcome");
    w.String(OutcomeName(t.outcome));
    w.Key("reason");
    w.String(t.reason);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  if (!w.ok()) return w.error();
  out += '\n';
  return out;
}

std::string FinalLine(const Counts& c) {
  return base::Format("conformance: %d passed, %d failed, %d not shown here", c.passed, c.failed, c.not_shown);
}

}  // namespace conformance
