#include "harness/process.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/file.h"
#include "harness/document_record.h"
#include "harness/process_internal.h"

namespace harness {

namespace detail {

void OutputBuffer::Append(std::string_view data) {
  std::lock_guard lock(mu_);
  data_.append(data);
  cv_.notify_all();
}

void OutputBuffer::Finish() {
  std::lock_guard lock(mu_);
  finished_ = true;
  cv_.notify_all();
}

std::string OutputBuffer::Text() const {
  std::lock_guard lock(mu_);
  return data_;
}

bool OutputBuffer::WaitFinished(base::Deadline deadline) const {
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, deadline.When(), [&] { return finished_; });
}

base::Result<std::string> OutputBuffer::TakeLine(base::Deadline deadline) {
  std::unique_lock lock(mu_);
  size_t nl = std::string::npos;
  bool ready = cv_.wait_until(lock, deadline.When(), [&] {
    nl = data_.find('\n', taken_);
    return nl != std::string::npos || finished_;
  });
  if (!ready) return base::DeadlineExceededError();
  size_t end = nl == std::string::npos ? data_.size() : nl;
  if (end == taken_ && nl == std::string::npos) return base::Error("end of output");
  std::string line = data_.substr(taken_, end - taken_);
  taken_ = nl == std::string::npos ? end : nl + 1;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace detail

struct Process::State {
  detail::OutputBuffer out;
  detail::OutputBuffer err;
  std::unique_ptr<detail::Child> child;
  std::thread stdin_writer;
  std::optional<int> exit_code;
  // What the schema check is told about the run; no program name when the
  // run is not one of the two programs, its output goes nowhere, or nothing
  // is being recorded.
  ProgramRun record;
};

Process::Process(std::unique_ptr<State> s) : s_(std::move(s)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;

Process::~Process() {
  if (!s_) return;
  if (!s_->exit_code) s_->child->Kill();
  // Dropping the child reaps it and stops its readers; the writer fails
  // once the child has gone.
  if (s_->stdin_writer.joinable()) {
    (void)s_->child->WaitExit(base::Deadline::After(std::chrono::seconds(30)));
    s_->stdin_writer.join();
  }
  s_->child.reset();
}

base::Result<Process> Process::Start(ProcessOptions options) {
  auto s = std::make_unique<State>();
  // The input is kept (a file given as input read) for the record alone.
  if (!options.stdout_closed && RecordingProgramRuns()) s->record.program = RecordedProgramName(options.program);
  if (!s->record.program.empty()) {
    s->record.args = options.args;
    if (options.stdin_data) s->record.input = *options.stdin_data;
    if (options.stdin_file) {
      auto content = base::ReadFile(*options.stdin_file);
      if (content) s->record.input = std::string(content->begin(), content->end());
    }
  }
  s->child = TRY(detail::Spawn(options, s->out, s->err));
  if (options.stdin_data) {
    detail::Child* child = s->child.get();
    // A thread of its own, so that a child that reads late (or never) cannot
    // block Start.
    s->stdin_writer = std::thread([child, data = std::move(*options.stdin_data)] {
      (void)child->WriteStdin(data);
      child->CloseStdin();
    });
  }
  return Process(std::move(s));
}

base::Result<void> Process::WriteStdin(std::string_view data) {
  if (!s_->record.program.empty()) s_->record.input = s_->record.input.value_or("").append(data);
  return s_->child->WriteStdin(data);
}

void Process::CloseStdin() { s_->child->CloseStdin(); }

base::Result<std::string> Process::ReadStdoutLine(base::Deadline deadline) { return s_->out.TakeLine(deadline); }

base::Result<int> Process::Wait(base::Deadline deadline) {
  if (s_->exit_code) return *s_->exit_code;
  int code = TRY(s_->child->WaitExit(deadline));
  if (!s_->out.WaitFinished(deadline) || !s_->err.WaitFinished(deadline)) s_->child->StopReaders();
  if (s_->stdin_writer.joinable()) s_->stdin_writer.join();
  s_->exit_code = code;
  if (!s_->record.program.empty()) {
    s_->record.exit_code = code;
    s_->record.output = s_->out.Text();
    s_->record.errors = s_->err.Text();
    // The check that reads the records fails on a run it misses; the reason
    // is here.
    if (auto r = RecordProgramRun(s_->record); !r) std::fprintf(stderr, "%s\n", r.error().Message().c_str());
  }
  return code;
}

void Process::Kill() { s_->child->Kill(); }

std::string Process::Stdout() const { return s_->out.Text(); }

std::string Process::Stderr() const { return s_->err.Text(); }

base::Result<RunResult> RunProgram(ProcessOptions options, base::Deadline deadline) {
  Process p = TRY(Process::Start(std::move(options)));
  auto code = p.Wait(deadline);
  if (!code) {
    p.Kill();
    (void)p.Wait(base::Deadline::After(std::chrono::seconds(10)));
    return std::move(code).error();
  }
  return RunResult{*code, p.Stdout(), p.Stderr()};
}

}  // namespace harness
