#pragma once

// The begin request on standard input, read and checked before any engine
// request is made.

#include <cstddef>
#include <string>

#include "base/result.h"
#include "json/codec.h"
#include "util/stdio/first_value.h"

namespace agent {

struct beginRequest {
  std::string DeviceName;
  std::string ControlURL;

  static const json::FieldTable<beginRequest>& JSONFields();
};

// The request must be complete within this many bytes of input.
inline constexpr size_t kBeginRequestLimit = 8192;

extern const base::ErrorIdentity kInvalidDeviceName;     // "invalid device name"
extern const base::ErrorIdentity kControlURLNotAllowed;  // "control URL not allowed"

// Reads the first JSON value of the input's first kBeginRequestLimit bytes
// (whatever follows it is ignored) into a request, refusing members that match
// no key (keys match without regard to case, an exact match first), a device
// name that is not valid and a control URL that is not allowed.
base::Result<beginRequest> readBeginRequest(const stdio::ReadFunc& read);

}  // namespace agent
