#include "cmd/tessel-agent/request.h"

#include "cmd/tessel-agent/checks.h"
#include "json/json.h"

namespace agent {

using json::Field;

const json::FieldTable<beginRequest>& beginRequest::JSONFields() {
  static const json::FieldTable<beginRequest> table(
      "agent.beginRequest",
      {Field<&beginRequest::DeviceName>("device_name"), Field<&beginRequest::ControlURL>("control_url")});
  return table;
}

const base::ErrorIdentity kInvalidDeviceName{"invalid device name"};
const base::ErrorIdentity kControlURLNotAllowed{"control URL not allowed"};

base::Result<beginRequest> readBeginRequest(const stdio::ReadFunc& read) {
  std::string input = TRY(stdio::ReadFirstValue(read, kBeginRequestLimit));
  beginRequest req;
  TRY(json::DecodeFirst(input, req, {.reject_unknown_fields = true}));
  if (!validDeviceName(req.DeviceName)) return base::Error("invalid device name", kInvalidDeviceName);
  if (!allowedControlURL(req.ControlURL)) return base::Error("control URL not allowed", kControlURLNotAllowed);
  return req;
}

}  // namespace agent
