#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/syserror.h"
#include "util/stdio/streams.h"

namespace stdio {
namespace {

// ReadFile on a pipe or a console cannot be given a time limit, and an
// anonymous pipe cannot be read overlapped. So one thread of its own does the
// reading, a request at a time and never more than was asked for, while the
// caller waits for its answer no longer than the deadline. A read that never
// ends is left behind on that thread when the process exits.
class stdinReader {
 public:
  base::Result<size_t> read(std::span<uint8_t> buf, base::Deadline deadline) {
    if (buf.empty()) return size_t{0};
    std::unique_lock lock(mu_);
    if (!answer_ && !asked_) {
      asked_ = buf.size();
      if (!thread_started_) {
        thread_started_ = true;
        std::thread([this] { run(); }).detach();
      }
      cv_.notify_all();
    }
    if (!cv_.wait_until(lock, deadline.When(), [&] { return answer_.has_value(); })) {
      return base::DeadlineExceededError();
    }
    if (!answer_->ok) {
      base::Error err = answer_->error;
      answer_.reset();
      return err;
    }
    // An answer to an earlier, larger request may hold more than fits; the
    // rest stays for the next call.
    size_t n = std::min(buf.size(), answer_->bytes.size() - answer_->taken);
    std::memcpy(buf.data(), answer_->bytes.data() + answer_->taken, n);
    answer_->taken += n;
    if (answer_->taken == answer_->bytes.size()) answer_.reset();
    return n;
  }

 private:
  struct answer {
    bool ok = true;
    std::string bytes;  // empty at the end of input
    size_t taken = 0;
    base::Error error{""};
  };

  void run() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
      size_t want;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return asked_ != 0; });
        want = asked_;
      }
      answer a;
      a.bytes.resize(std::min<size_t>(want, MAXDWORD));
      DWORD got = 0;
      if (ReadFile(in, a.bytes.data(), static_cast<DWORD>(a.bytes.size()), &got, nullptr)) {
        a.bytes.resize(got);
      } else if (DWORD err = GetLastError(); err == ERROR_BROKEN_PIPE) {
        // The writer closing its end of the pipe is the end of input.
        a.bytes.clear();
      } else {
        a.ok = false;
        a.bytes.clear();
        a.error = base::Error::FromWindowsError(err, "read stdin");
      }
      std::lock_guard lock(mu_);
      asked_ = 0;
      answer_ = std::move(a);
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool thread_started_ = false;
  size_t asked_ = 0;  // bytes the reader is to read next; 0 when nothing is asked
  std::optional<answer> answer_;
};

}  // namespace

base::Result<size_t> ReadStdin(std::span<uint8_t> buf, base::Deadline deadline) {
  // Made on first use and never destroyed: the reader thread may still wait
  // in ReadFile while the process exits.
  static stdinReader* const reader = new stdinReader;
  return reader->read(buf, deadline);
}

void WriteStdout(std::string_view data) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  while (!data.empty()) {
    DWORD chunk = data.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(out, data.data(), chunk, &written, nullptr) || written == 0) return;
    data.remove_prefix(written);
  }
}

}  // namespace stdio
