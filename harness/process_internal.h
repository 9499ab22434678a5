#pragma once

// The platform half of Process.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/deadline.h"
#include "base/result.h"
#include "harness/process.h"

namespace harness::detail {

// What a child wrote to one of its output streams, as it arrives.
class OutputBuffer {
 public:
  void Append(std::string_view data);
  // The stream ended.
  void Finish();

  std::string Text() const;
  // True once the stream ended, false when the deadline passed first.
  bool WaitFinished(base::Deadline deadline) const;
  // The next line after the ones taken before; see Process::ReadStdoutLine.
  base::Result<std::string> TakeLine(base::Deadline deadline);

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::string data_;
  size_t taken_ = 0;
  bool finished_ = false;
};

// A started child with its three pipes. Reader threads copy its output into
// the buffers given to Spawn. The destructor kills a child that still runs,
// reaps it and stops the readers.
class Child {
 public:
  virtual ~Child() = default;
  virtual base::Result<void> WriteStdin(std::string_view data) = 0;
  virtual void CloseStdin() = 0;
  // The exit status once the child exited.
  virtual base::Result<int> WaitExit(base::Deadline deadline) = 0;
  virtual void Kill() = 0;
  // Ends the reader threads even while the streams stay open; the buffers
  // are marked finished.
  virtual void StopReaders() = 0;
};

base::Result<std::unique_ptr<Child>> Spawn(const ProcessOptions& options, OutputBuffer& out, OutputBuffer& err);

}  // namespace harness::detail
