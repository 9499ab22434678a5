#include "conformance/runner.h"

#include <filesystem>
#include <system_error>

#include "base/file.h"
#include "base/format.h"
#include "conformance/accounts.h"
#include "conformance/child.h"
#include "conformance/gtest.h"
#include "conformance/machine.h"
#include "conformance/scratch.h"
#include "conformance/scratchroot.h"

namespace conformance {

namespace {

constexpr std::string_view kLogs = "conformance-logs";

// A program's path as one file name: "ipn/store/x.exe" gives "ipn_store_x.exe".
std::string Flat(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '/') c = '_';
  }
  return out;
}

base::Result<std::string> ReadText(const std::string& path) {
  base::Bytes bytes = TRY(base::ReadFile(path));
  return std::string(bytes.begin(), bytes.end());
}

base::Result<void> MakeDirectory(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::u8path(path), ec);
  if (ec) return base::Error::FromSystem(ec, "create " + path);
  return {};
}

std::string Seconds(double s) {
  return base::Format("%d.%d s", static_cast<int64_t>(s), static_cast<int>(s * 10) % 10);
}

std::string EndText(const ChildEnd& end, std::chrono::seconds limit) {
  if (end.timed_out) return base::Format("still running after its limit of %d s", static_cast<int64_t>(limit.count()));
  return base::Format("exit status %d", *end.exit_status);
}

}  // namespace

base::Result<RunnerOptions> ParseFlags(const std::vector<std::string>& args) {
  RunnerOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--smoke") {
      o.smoke = true;
    } else if (a == "--cleanup") {
      o.cleanup = true;
    } else if (a == "--help" || a == "-h" || a == "/?") {
      o.help = true;
    } else if (a == "--report-dir" && i + 1 < args.size()) {
      o.report_dir = args[++i];
    } else if (a.starts_with("--report-dir=")) {
      o.report_dir = a.substr(13);
    } else {
      return base::Errorf("unknown argument %q", a);
    }
  }
  if (o.report_dir.empty()) return base::Error("--report-dir needs a folder");
  return o;
}

Report RunPlan(const Plan& plan, const RunPlace& place, bool smoke, std::ostream& out) {
  Report report;
  const std::string logs = JoinPath(place.report_dir, kLogs);
  const std::vector<std::pair<std::string, std::string>> env = {
      {"TESSEL_TEST_PACKAGE", place.package_root},
      {std::string(kScratchVariable), place.scratch_root},
      {"ProgramData", JoinPath(place.scratch_root, "ProgramData")},
      {"TEMP", JoinPath(place.scratch_root, "Temp")},
      {"TMP", JoinPath(place.scratch_root, "Temp")},
      {"TMPDIR", JoinPath(place.scratch_root, "Temp")},
  };
  int n = 0;
  for (const PlannedProgram& program : plan.programs) {
    ++n;
    const std::string exe = JoinPath(place.package_root, program.path);
    const std::string flat = Flat(program.path);
    ProgramRun run{.path = program.path, .log = std::string(kLogs) + "/" + flat + ".log"};
    Selection selection;
    base::Result<std::vector<GTestResult>> xml = base::Error("not run");

    ChildRun listing{.program = exe,
                     .args = {"--gtest_list_tests"},
                     .env = env,
                     .log = JoinPath(logs, flat + ".list.log"),
                     .limit = place.limit};
    auto listed = RunInJob(listing);
    if (!listed) {
      run.failure = "listing its tests failed: " + listed.error().Message();
    } else if (listed->timed_out || *listed->exit_status != 0) {
      run.failure = "listing its tests failed: " + EndText(*listed, place.limit);
    } else if (auto text = ReadText(listing.log); !text) {
      run.failure = "listing its tests failed: " + text.error().Message();
    } else if (auto selected = Select(program, ParseTestList(*text), smoke); !selected) {
      run.failure = selected.error().Message();
    } else {
      selection = std::move(*selected);
    }

    if (run.failure.empty() && !selection.run.empty()) {
      const std::string result_file = JoinPath(logs, flat + ".xml");
      ChildRun test{.program = exe,
                    .args = {"--gtest_filter=" + selection.filter, "--gtest_output=xml:" + result_file},
                    .env = env,
                    .log = JoinPath(place.report_dir, run.log),
                    .limit = place.limit};
      // A result file of an earlier run must not stand in for this one's.
      (void)base::RemoveFile(result_file);
      if (auto end = RunInJob(test); !end) {
        run.failure = end.error().Message();
      } else {
        run.exit_status = end->exit_status;
        run.timed_out = end->timed_out;
        run.seconds = end->seconds;
        auto text = ReadText(result_file);
        xml = text ? ReadGTestXML(*text) : base::Result<std::vector<GTestResult>>(text.error());
      }
    }
    auto entries = ProgramEntries(program, selection, xml, run, static_cast<int>(place.limit.count()));
    Counts c = Count(entries);
    out << base::Format("[%d/%d] %s: %d passed, %d failed, %d not shown here (%s)\n", n,
                        static_cast<int>(plan.programs.size()), program.path, c.passed, c.failed, c.not_shown,
                        Seconds(run.seconds))
        << std::flush;
    report.tests.insert(report.tests.end(), entries.begin(), entries.end());
    report.programs.push_back(std::move(run));
  }
  return report;
}

int RunConformance(const RunnerOptions& options, const std::string& package_root, std::ostream& out,
                   std::ostream& err) {
  if (options.help) {
    out << kUsage;
    return 0;
  }
  if (auto system = ForThisSystem(); !system) {
    err << system.error().Message() << "\n";
    return 1;
  }
  if (options.cleanup) {
    auto accounts = SweepLeftovers();
    auto roots = SweepScratchRoots();
    for (const auto* removed : {&accounts, &roots}) {
      if (!*removed) continue;
      for (const std::string& name : **removed) out << "removed " << name << "\n";
    }
    bool ok = accounts && roots;
    if (!accounts) err << "tessel-conformance: removing accounts and services: " << accounts.error().Message() << "\n";
    if (!roots) err << "tessel-conformance: removing scratch folders: " << roots.error().Message() << "\n";
    return ok ? 0 : 1;
  }
  if (auto may = MayRun(package_root); !may) {
    err << may.error().Message() << "\n";
    return 1;
  }
  auto plan_text = ReadText(JoinPath(package_root, "tests.json"));
  if (!plan_text) {
    err << "tessel-conformance: " << plan_text.error().Message() << "\n";
    return 1;
  }
  auto plan = ReadPlan(*plan_text);
  if (!plan) {
    err << "tessel-conformance: " << plan.error().Message() << "\n";
    return 1;
  }
  if (auto made = MakeDirectory(JoinPath(options.report_dir, kLogs)); !made) {
    err << "tessel-conformance: " << made.error().Message() << "\n";
    return 1;
  }
  auto scratch = MakeScratchRoot();
  if (!scratch) {
    err << "tessel-conformance: the scratch root: " << scratch.error().Message() << "\n";
    return 1;
  }
  Report report;
  auto inside = [&]() -> base::Result<void> {
    TRY(MakeDirectoryLikeProgramData(JoinPath(*scratch, "ProgramData")));
    TRY(MakeDirectory(JoinPath(*scratch, "Temp")));
    return {};
  }();
  if (inside) {
    report = RunPlan(*plan, RunPlace{package_root, *scratch, options.report_dir}, options.smoke, out);
  } else {
    report.tests.push_back({"scratch root", "tessel-conformance", {}, Outcome::kFailed, inside.error().Message()});
  }
  report.machine = MachineFacts();
  report.machine.emplace_back("run", options.smoke ? "smoke" : "whole");
  if (auto removed = RemoveScratchTree(*scratch); !removed) {
    report.tests.push_back({"scratch root",
                            "tessel-conformance",
                            {},
                            Outcome::kFailed,
                            "could not remove " + *scratch + ": " + removed.error().Message()});
  }

  int status = 0;
  auto summary = SummaryJSON(report);
  std::string junit = JUnitXML(report);
  for (const auto& [name, content] :
       {std::pair<std::string, base::Result<std::string>>{"conformance-summary.json", summary},
        {"conformance-report.xml", junit}}) {
    std::string path = JoinPath(options.report_dir, name);
    auto written =
        content ? base::WriteFilePlain(path, base::AsBytes(*content), 0644) : base::Result<void>(content.error());
    if (!written) {
      err << "tessel-conformance: writing " << path << ": " << written.error().Message() << "\n";
      status = 1;
    }
  }
  Counts counts = Count(report.tests);
  out << FinalLine(counts) << "\n";
  return counts.failed == 0 ? status : 1;
}

}  // namespace conformance
