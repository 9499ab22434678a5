#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <mutex>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/syserror.h"
#include "base/utf16.h"
#include "harness/command_line_win.h"
#include "harness/process_internal.h"

namespace harness {

// One argument quoted so that the C runtime's command-line parser gives it back unchanged.
void AppendQuotedArgument(std::wstring& cmd, const std::wstring& arg) {
  if (!cmd.empty()) cmd += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    cmd += arg;
    return;
  }
  cmd += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    cmd.append(backslashes, L'\\');
    backslashes = 0;
    cmd += c;
  }
  cmd.append(backslashes * 2, L'\\');
  cmd += L'"';
}

}  // namespace harness

namespace harness::detail {

namespace {

// Closes the handle it holds, once.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    Reset();
    h_ = std::exchange(o.h_, nullptr);
    return *this;
  }
  ~Handle() { Reset(); }
  HANDLE get() const { return h_; }
  void Reset() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// The child's end of an output pipe, and ours, which allows overlapped reads
// so that a reader can be stopped while the child (or a grandchild that
// inherited the pipe) keeps it open.
struct OutputPipe {
  Handle ours;
  Handle child;
};

base::Result<OutputPipe> MakeOutputPipe() {
  static std::atomic<unsigned> counter{0};
  std::wstring name =
      base::ToUTF16(base::Format("\\\\.\\pipe\\tessel-testing-%d-%d", GetCurrentProcessId(), counter.fetch_add(1)));
  Handle ours(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                               PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 64 * 1024, 64 * 1024, 0,
                               nullptr));
  if (ours.get() == nullptr) return base::Error::FromWindowsError(GetLastError(), "create output pipe");
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle child(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr));
  if (child.get() == nullptr) return base::Error::FromWindowsError(GetLastError(), "open output pipe");
  return OutputPipe{std::move(ours), std::move(child)};
}

bool SameNameIgnoringCase(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return towupper(x) == towupper(y); });
}

// This environment with `extra` added, as a sorted block for CreateProcessW.
std::wstring EnvironmentBlock(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW(); block != nullptr) {
    for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
      std::wstring_view entry(p);
      // Names may begin with "=" (the per-drive directories).
      std::wstring_view name = entry.substr(0, entry.find(L'=', 1));
      bool replaced = false;
      for (const auto& [n, v] : extra) replaced = replaced || SameNameIgnoringCase(name, base::ToUTF16(n));
      if (!replaced) entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [n, v] : extra) entries.push_back(base::ToUTF16(n + "=" + v));
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](wchar_t x, wchar_t y) { return towupper(x) < towupper(y); });
  });
  std::wstring out;
  for (const std::wstring& e : entries) {
    out += e;
    out += L'\0';
  }
  out += L'\0';
  return out;
}

class WinChild : public Child {
 public:
  WinChild(Handle process, Handle stdin_w, Handle stdout_r, Handle stderr_r, OutputBuffer& out, OutputBuffer& err)
      : process_(std::move(process)), stdin_(std::move(stdin_w)), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    out_thread_ = std::thread([this, h = std::move(stdout_r), &out]() mutable { ReadAll(std::move(h), out); });
    err_thread_ = std::thread([this, h = std::move(stderr_r), &err]() mutable { ReadAll(std::move(h), err); });
  }

  ~WinChild() override {
    Kill();
    WaitForSingleObject(process_.get(), INFINITE);
    StopReaders();
    out_thread_.join();
    err_thread_.join();
  }

  base::Result<void> WriteStdin(std::string_view data) override {
    std::lock_guard lock(stdin_mu_);
    while (!data.empty()) {
      if (stdin_.get() == nullptr) return base::Error("standard input is closed");
      DWORD n = 0;
      DWORD len = static_cast<DWORD>(std::min<size_t>(data.size(), 1 << 20));
      if (!WriteFile(stdin_.get(), data.data(), len, &n, nullptr)) {
        return base::Error::FromWindowsError(GetLastError(), "write to standard input");
      }
      data.remove_prefix(n);
    }
    return {};
  }

  void CloseStdin() override {
    std::lock_guard lock(stdin_mu_);
    stdin_.Reset();
  }

  base::Result<int> WaitExit(base::Deadline deadline) override {
    for (;;) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline.Remaining()).count();
      DWORD wait = ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
      DWORD r = WaitForSingleObject(process_.get(), wait);
      if (r == WAIT_OBJECT_0) break;
      if (r != WAIT_TIMEOUT) return base::Error::FromWindowsError(GetLastError(), "wait for process");
      if (deadline.Expired()) return base::DeadlineExceededError();
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code)) return base::Error::FromWindowsError(GetLastError(), "exit code");
    return static_cast<int>(code);
  }

  void Kill() override {
    if (WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) TerminateProcess(process_.get(), 1);
  }

  void StopReaders() override { SetEvent(stop_.get()); }

 private:
  void ReadAll(Handle h, OutputBuffer& buf) {
    Handle io(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    char chunk[4096];
    for (;;) {
      OVERLAPPED ov{};
      ov.hEvent = io.get();
      ResetEvent(io.get());
      if (!ReadFile(h.get(), chunk, sizeof chunk, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING) break;
      HANDLE waits[2] = {io.get(), stop_.get()};
      DWORD r = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      DWORD n = 0;
      if (r != WAIT_OBJECT_0) {
        CancelIoEx(h.get(), &ov);
        GetOverlappedResult(h.get(), &ov, &n, TRUE);
        break;
      }
      if (!GetOverlappedResult(h.get(), &ov, &n, FALSE) || n == 0) break;
      buf.Append(std::string_view(chunk, n));
    }
    buf.Finish();
  }

  Handle process_;
  std::mutex stdin_mu_;
  Handle stdin_;
  Handle stop_;
  std::thread out_thread_;
  std::thread err_thread_;
};

}  // namespace

base::Result<std::unique_ptr<Child>> Spawn(const ProcessOptions& options, OutputBuffer& out, OutputBuffer& err) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_r_raw, in_w_raw;
  if (!CreatePipe(&in_r_raw, &in_w_raw, &inherit, 0))
    return base::Error::FromWindowsError(GetLastError(), "create pipe");
  Handle in_r(in_r_raw), in_w(in_w_raw);
  SetHandleInformation(in_w.get(), HANDLE_FLAG_INHERIT, 0);
  OutputPipe out_pipe = TRY(MakeOutputPipe());
  if (options.stdout_closed) out_pipe.ours.Reset();
  Handle in_file;
  if (options.stdin_file) {
    in_file = Handle(CreateFileW(base::ToUTF16(*options.stdin_file).c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (in_file.get() == nullptr) {
      return base::Error::FromWindowsError(GetLastError(), base::Format("open %s", *options.stdin_file));
    }
    in_w.Reset();
  }
  HANDLE child_in = options.stdin_file ? in_file.get() : in_r.get();
  OutputPipe err_pipe = TRY(MakeOutputPipe());

  // Only these three handles go to the child, even while other threads
  // create inheritable handles of their own.
  HANDLE inherited[3] = {child_in, out_pipe.child.get(), err_pipe.child.get()};
  SIZE_T attr_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<char> attr_buf(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) ||
      !UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                 nullptr)) {
    return base::Error::FromWindowsError(GetLastError(), "process attributes");
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = child_in;
  si.StartupInfo.hStdOutput = out_pipe.child.get();
  si.StartupInfo.hStdError = err_pipe.child.get();
  si.lpAttributeList = attrs;

  std::wstring program = base::ToUTF16(options.program);
  std::wstring cmd;
  harness::AppendQuotedArgument(cmd, program);
  for (const std::string& a : options.args) harness::AppendQuotedArgument(cmd, base::ToUTF16(a));
  std::wstring env = EnvironmentBlock(options.env);

  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                           CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, env.data(), nullptr,
                           &si.StartupInfo, &pi);
  DWORD create_error = GetLastError();
  DeleteProcThreadAttributeList(attrs);
  if (!ok) return base::Error::FromWindowsError(create_error, base::Format("start %s", options.program));
  CloseHandle(pi.hThread);
  return std::unique_ptr<Child>(
      new WinChild(Handle(pi.hProcess), std::move(in_w), std::move(out_pipe.ours), std::move(err_pipe.ours), out, err));
}

}  // namespace harness::detail
