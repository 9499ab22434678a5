#pragma once

// The conformance runner: every test program of a package's plan, run on
// this machine into one report.

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "conformance/plan.h"
#include "conformance/report.h"

namespace conformance {

// Each program's time limit, for its listing and for its run. The longest
// program takes about four minutes under Wine.
inline constexpr std::chrono::seconds kProgramLimit{600};

inline constexpr std::string_view kUsage =
    "usage: tessel-conformance [--report-dir DIR] [--smoke] [--cleanup]\n"
    "\n"
    "Runs the Windows test programs of this package, elevated, and writes conformance-report.xml\n"
    "(JUnit) and conformance-summary.json into DIR (default: the current folder), with each\n"
    "program's output in DIR\\conformance-logs. Its last line is\n"
    "\"conformance: N passed, M failed, K not shown here\"; it exits 0 only when nothing failed.\n"
    "\n"
    "  --report-dir DIR  where the report goes\n"
    "  --smoke           the conformance checks whole, and of every other program its first test\n"
    "                    that runs here plus the tests that show the package finds its files: the\n"
    "                    suites ProgramPathTest, JSONTestSuiteTest and ProgramResourcesTest, and\n"
    "                    AgentTest.EnrolApproveDisconnectReconnect; the rest is \"left out by --smoke\"\n"
    "  --cleanup         removes what an interrupted run left (TesselConf... accounts, services and\n"
    "                    %SystemDrive%\\TesselConf... folders), prints what it removed, and exits\n";

struct RunnerOptions {
  std::string report_dir = ".";
  bool smoke = false;
  bool cleanup = false;
  bool help = false;
};

// The command line after the program's name.
base::Result<RunnerOptions> ParseFlags(const std::vector<std::string>& args);

// Where one run takes place: the package, its scratch root, the report folder.
struct RunPlace {
  std::string package_root;
  std::string scratch_root;
  std::string report_dir;
  std::chrono::seconds limit = kProgramLimit;
};

// Runs the plan's programs one after another in the environment each gets
// (the package, the scratch root, ProgramData and the temporary folder
// inside it), and gives what they showed. Progress goes to `out`, one line
// per program.
Report RunPlan(const Plan& plan, const RunPlace& place, bool smoke, std::ostream& out);

// The whole run as the program does it; its exit status.
int RunConformance(const RunnerOptions& options, const std::string& package_root, std::ostream& out, std::ostream& err);

}  // namespace conformance
