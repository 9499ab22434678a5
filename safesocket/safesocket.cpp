#include "safesocket/safesocket.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "safesocket/path.h"
#include "safesocket/process_list.h"

namespace safesocket {
namespace {

using namespace std::chrono_literals;

constexpr auto kAttemptLimit = 20s;
constexpr auto kRetryPause = 250ms;
constexpr auto kBusyPause = 10ms;
constexpr auto kStartupWindow = 2s;
constexpr auto kTailscaledStartupWindow = 5s;

// Taken during static initialisation, so before main.
const Clock::time_point kProcessStart = Clock::now();

bool hasPrefixFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
  });
}

// Waits `pause`, unless `limit` comes first; false when it did.
bool pauseWithin(const ConnectEnv& env, Clock::duration pause, Clock::time_point limit) {
  Clock::time_point now = env.now();
  if (limit - now <= pause) {
    env.sleep_until(limit);
    return false;
  }
  env.sleep_until(now + pause);
  return true;
}

// One attempt: open tries until the pipe is free or the attempt's limit passes.
base::Result<std::unique_ptr<Conn>> connect(const ConnectEnv& env, Clock::time_point limit, std::string_view path) {
  while (true) {
    if (env.now() >= limit) return base::DeadlineExceededError();
    auto conn = env.open(path, base::Deadline::At(limit));
    if (conn.has_value() || !conn.error().Is(kPipeBusy)) return conn;
    if (!pauseWithin(env, kBusyPause, limit)) return base::DeadlineExceededError();
  }
}

}  // namespace

const base::ErrorIdentity kPipeBusy{"all pipe instances are busy"};

Clock::time_point ProcessStartTime() { return kProcessStart; }

ConnectEnv SystemConnectEnv() {
  return ConnectEnv{
      .now = [] { return Clock::now(); },
      .sleep_until = [](Clock::time_point when) { std::this_thread::sleep_until(when); },
      .open = OpenPipe,
      .process_names = RunningProcessNames,
      .process_start = kProcessStart,
  };
}

bool tailscaledStillStarting(const ConnectEnv& env) {
  Clock::duration elapsed = env.now() - env.process_start;
  if (elapsed < kStartupWindow) return true;
  if (elapsed > kTailscaledStartupWindow) return false;
  auto names = env.process_names();
  if (!names.has_value()) return false;
  return std::any_of(names->begin(), names->end(),
                     [](const std::string& name) { return hasPrefixFold(name, "tailscaled"); });
}

base::Result<std::unique_ptr<Conn>> ConnectContextWith(const ConnectEnv& env, base::Deadline deadline,
                                                       std::string_view path) {
  while (true) {
    Clock::time_point attempt_limit = std::min(deadline.When(), env.now() + kAttemptLimit);
    auto conn = connect(env, attempt_limit, path);
    if (conn.has_value()) return conn;
    if (!tailscaledStillStarting(env)) return conn;
    if (env.now() >= deadline.When()) return base::DeadlineExceededError();
    if (!pauseWithin(env, kRetryPause, deadline.When())) return base::DeadlineExceededError();
  }
}

base::Result<std::unique_ptr<Conn>> ConnectContext(base::Deadline deadline, std::string_view pipe_path) {
  return ConnectContextWith(SystemConnectEnv(), deadline, PlatformPath(pipe_path));
}

}  // namespace safesocket
