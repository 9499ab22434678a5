#include "cmd/tessel-engine-sim/controller.h"

#include <optional>

#include "base/format.h"
#include "json/json.h"

namespace enginesim {

namespace {

struct command {
  std::string cmd;
  std::optional<Service> service;
  std::optional<Fault> fault;
  std::optional<bool> busy;

  static const json::FieldTable<command>& JSONFields() {
    static const json::FieldTable<command> table("enginesim.Command", {
                                                                          json::Field<&command::cmd>("cmd"),
                                                                          json::Field<&command::service>("service"),
                                                                          json::Field<&command::fault>("fault"),
                                                                          json::Field<&command::busy>("busy"),
                                                                      });
    return table;
  }
};

}  // namespace

Controller::Ack Controller::Execute(std::string_view command_line) {
  Ack ack;
  auto done = Run(command_line, ack.quit);
  ack.line = done ? "ok" : "error: " + done.error().Message();
  return ack;
}

base::Result<void> Controller::Run(std::string_view command_line, bool& quit) {
  command c;
  auto read = json::Unmarshal(command_line, c, {.reject_unknown_fields = true});
  if (!read) return base::Errorf("reading the command: %w", read.error());

  if (c.cmd == "quit") {
    quit = true;
    return {};
  }
  const ControlTarget* target = targets_.empty() ? nullptr : &targets_.front();
  if (c.service) {
    target = nullptr;
    for (const ControlTarget& t : targets_) {
      if (t.state->service() == *c.service) target = &t;
    }
    if (target == nullptr) return base::Errorf("the %s service is not simulated here", ServiceName(*c.service));
  }
  if (target == nullptr) return base::Errorf("no service is simulated");

  if (c.cmd == "approve") return target->state->Approve();
  if (c.cmd == "set_fault") {
    if (!c.fault) return base::Errorf("set_fault needs a \"fault\" object");
    return target->state->AddFault(*c.fault);
  }
  if (c.cmd == "clear_faults") {
    target->state->ClearFaults();
    return {};
  }
  if (c.cmd == "set_busy") {
    if (!c.busy) return base::Errorf("set_busy needs \"busy\": true or false");
    return target->set_busy(*c.busy);
  }
  if (c.cmd == "reset") {
    target->state->Reset();
    return target->set_busy(target->state->ScenarioBusy());
  }
  return base::Errorf("unknown command %q", c.cmd);
}

}  // namespace enginesim
