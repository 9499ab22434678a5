#pragma once

// Test only: FileOps over the real file system that can fail a step, or stop
// the whole write dead at a step as a crash or a power loss would.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "atomicfile/file_ops.h"

namespace atomicfile {

enum class Op { kCreate, kWrite, kFlush, kClose, kReplace, kMove, kRemove, kFlushExisting, kSyncDir };

inline const char* OpName(Op op) {
  switch (op) {
    case Op::kCreate: return "create";
    case Op::kWrite: return "write";
    case Op::kFlush: return "flush";
    case Op::kClose: return "close";
    case Op::kReplace: return "replace";
    case Op::kMove: return "move";
    case Op::kRemove: return "remove";
    case Op::kFlushExisting: return "flush-target";
    case Op::kSyncDir: return "sync-dir";
  }
  return "?";
}

// Names a step in a failed expectation.
inline void PrintTo(Op op, std::ostream* os) { *os << OpName(op); }

// Thrown out of the write when it "crashes"; nothing in the write may catch it.
struct Crash {};

struct Fault {
  enum class Action {
    kFail,       // the step returns `error`; the write goes on and cleans up
    kCrash,      // the process dies: no later step runs, open files close
    kPowerLoss,  // as kCrash, and data written but not flushed is lost
  };
  enum class When {
    kBefore,  // before the step does anything
    kMidway,  // writes only: after half of the bytes
    kAfter,   // after the step succeeded
  };
  Op op;
  int occurrence = 1;  // which call of `op`, counting from 1
  Action action = Action::kFail;
  When when = When::kBefore;
  std::optional<base::Error> error;      // what a failing step returns
  std::function<void()> before_failing;  // lets a failure mimic side effects
};

class FaultFileOps : public FileOps {
 public:
  explicit FaultFileOps(FileOps& real) : real_(real) {}
  ~FaultFileOps() override { CloseAll(); }

  void Inject(Fault f) { faults_.push_back(std::move(f)); }
  const std::vector<Op>& Calls() const { return calls_; }
  // The path of each FlushExisting call.
  const std::vector<std::string>& FlushedPaths() const { return flushed_paths_; }
  // The pauses asked for between attempts; none of them is really waited.
  const std::vector<std::chrono::milliseconds>& Pauses() const { return pauses_; }
  bool Crashed() const { return dead_; }

  base::Result<FileHandle> CreateExclusive(const std::string& path, uint32_t mode) override {
    if (dead_) return DeadError();
    const Fault* f = Enter(Op::kCreate);
    TRY(Before(f));
    auto h = real_.CreateExclusive(path, mode);
    if (h) {
      open_[*h] = files_.size();
      files_.push_back({path, 0, 0});
    }
    After(f);
    return h;
  }

  base::Result<void> Write(FileHandle file, std::span<const uint8_t> data) override {
    if (dead_) return DeadError();
    const Fault* f = Enter(Op::kWrite);
    TRY(Before(f));
    if (f != nullptr && f->when == Fault::When::kMidway) {
      auto half = data.first(data.size() / 2);
      TRY(real_.Write(file, half));
      TrackedFile(file).written += half.size();
      if (f->action != Fault::Action::kFail) Die(*f);
      if (f->before_failing) f->before_failing();
      return Failure(*f);
    }
    auto r = real_.Write(file, data);
    if (r) TrackedFile(file).written += data.size();
    After(f);
    return r;
  }

  base::Result<void> Flush(FileHandle file) override {
    if (dead_) return DeadError();
    const Fault* f = Enter(Op::kFlush);
    TRY(Before(f));
    auto r = real_.Flush(file);
    if (r) TrackedFile(file).flushed = TrackedFile(file).written;
    After(f);
    return r;
  }

  base::Result<void> Close(FileHandle file) override {
    if (dead_) return DeadError();
    const Fault* f = Enter(Op::kClose);
    if (f != nullptr && f->when == Fault::When::kBefore && f->action == Fault::Action::kFail) {
      // A failed close still releases the handle.
      (void)real_.Close(file);
      open_.erase(file);
    }
    TRY(Before(f));
    auto r = real_.Close(file);
    open_.erase(file);
    After(f);
    return r;
  }

  base::Result<void> Replace(const std::string& from, const std::string& to) override {
    return MoveTracked(Op::kReplace, from, to, [&] { return real_.Replace(from, to); });
  }

  base::Result<void> Move(const std::string& from, const std::string& to) override {
    return MoveTracked(Op::kMove, from, to, [&] { return real_.Move(from, to); });
  }

  base::Result<void> Remove(const std::string& path) override {
    if (dead_) return DeadError();
    const Fault* f = Enter(Op::kRemove);
    TRY(Before(f));
    auto r = real_.Remove(path);
    After(f);
    return r;
  }

  // The new content was flushed before it took the target's name: this
  // step changes nothing that a power loss here would drop.
  base::Result<void> FlushExisting(const std::string& path) override {
    if (dead_) return DeadError();
    const Fault* f = Enter(Op::kFlushExisting);
    flushed_paths_.push_back(path);
    TRY(Before(f));
    auto r = real_.FlushExisting(path);
    After(f);
    return r;
  }

  base::Result<void> SyncDir(const std::string& dir) override {
    if (dead_) return DeadError();
    const Fault* f = Enter(Op::kSyncDir);
    TRY(Before(f));
    auto r = real_.SyncDir(dir);
    After(f);
    return r;
  }

  void Pause(std::chrono::milliseconds duration) override { pauses_.push_back(duration); }

 private:
  // A file this layer created: where it is now, and how much of it is on
  // stable storage.
  struct Tracked {
    std::string path;
    uint64_t written;
    uint64_t flushed;
  };

  static base::Error DeadError() { return base::Error("process is dead"); }

  const Fault* Enter(Op op) {
    calls_.push_back(op);
    int n = ++counts_[op];
    for (const Fault& f : faults_) {
      if (f.op == op && f.occurrence == n) return &f;
    }
    return nullptr;
  }

  static base::Error Failure(const Fault& f) {
    return f.error.value_or(base::Error(std::string("injected failure at ") + OpName(f.op)));
  }

  base::Result<void> Before(const Fault* f) {
    if (f == nullptr || f->when != Fault::When::kBefore) return {};
    if (f->action != Fault::Action::kFail) Die(*f);
    if (f->before_failing) f->before_failing();
    return Failure(*f);
  }

  void After(const Fault* f) {
    if (f != nullptr && f->when == Fault::When::kAfter && f->action != Fault::Action::kFail) Die(*f);
  }

  template <typename Step>
  base::Result<void> MoveTracked(Op op, const std::string& from, const std::string& to, Step step) {
    if (dead_) return DeadError();
    const Fault* f = Enter(op);
    TRY(Before(f));
    auto r = step();
    if (r) {
      for (Tracked& t : files_) {
        if (t.path == from) t.path = to;
      }
    }
    After(f);
    return r;
  }

  Tracked& TrackedFile(FileHandle file) { return files_[open_.at(file)]; }

  // What the operating system does for a dead process, and what a power loss
  // does to data that never reached the disk.
  [[noreturn]] void Die(const Fault& f) {
    dead_ = true;
    CloseAll();
    if (f.action == Fault::Action::kPowerLoss) {
      for (const Tracked& t : files_) {
        std::error_code ec;
        auto p = std::filesystem::path(std::u8string(t.path.begin(), t.path.end()));
        if (t.written > t.flushed && std::filesystem::exists(p, ec)) {
          std::filesystem::resize_file(p, t.flushed);
        }
      }
    }
    throw Crash{};
  }

  void CloseAll() {
    for (const auto& [h, index] : open_) (void)real_.Close(h);
    open_.clear();
  }

  FileOps& real_;
  std::vector<Fault> faults_;
  std::vector<Op> calls_;
  std::vector<std::string> flushed_paths_;
  std::vector<std::chrono::milliseconds> pauses_;
  std::map<Op, int> counts_;
  std::map<FileHandle, size_t> open_;
  std::vector<Tracked> files_;
  bool dead_ = false;
};

}  // namespace atomicfile
