#include "harness/env.h"

namespace harness {

namespace {

void Apply(std::string_view name, const std::optional<std::string>& value) {
  if (value) {
    SetEnv(name, *value);
  } else {
    UnsetEnv(name);
  }
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string_view> value) : name_(std::move(name)) {
  old_ = GetEnv(name_);
  Apply(name_, value ? std::optional<std::string>(*value) : std::nullopt);
}

ScopedEnv::~ScopedEnv() { Apply(name_, old_); }

}  // namespace harness
