#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace harness {

// This process's variable `name` as child processes see it, in UTF-8;
// nullopt when it is not set.
std::optional<std::string> GetEnv(std::string_view name);

// Changes this process's environment, as getenv and child processes see it.
void SetEnv(std::string_view name, std::string_view value);
void UnsetEnv(std::string_view name);

// Sets (or, given nullopt, removes) one variable until the end of the scope,
// then puts back what was there before.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string_view> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Whether this Windows program runs under Wine, which differs from Windows in
// a few documented places (access lists, ReplaceFileW); false on POSIX.
bool RunningUnderWine();

}  // namespace harness
