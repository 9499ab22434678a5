#include "cmd/tessel-engine-sim/scenario.h"

#include <array>

#include "base/format.h"
#include "client/local/local.h"
#include "json/json.h"
#include "tailcfg/raw_message.h"

namespace enginesim {

using json::Field;

namespace {

struct kindName {
  FaultKind kind;
  std::string_view name;
};
constexpr kindName kKindNames[] = {
    {FaultKind::kReply, "reply"}, {FaultKind::kMalformed, "malformed"}, {FaultKind::kTruncated, "truncated"},
    {FaultKind::kDrop, "drop"},   {FaultKind::kDelay, "delay"},
};

std::string_view faultKindName(FaultKind k) {
  for (const auto& e : kKindNames) {
    if (e.kind == k) return e.name;
  }
  return "?";
}

// Fixed, recognisable key bytes, so that tests can tell the simulator's keys apart.
std::array<uint8_t, 32> patternBytes(uint8_t first) {
  std::array<uint8_t, 32> b{};
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

}  // namespace

std::string_view ServiceName(Service s) { return s == Service::kEngine ? "engine" : "tailscale"; }

std::string_view ServicePipe(Service s) { return s == Service::kEngine ? local::kEnginePipe : local::kTailscalePipe; }

base::Result<Service> ParseService(std::string_view name) {
  if (name == "engine") return Service::kEngine;
  if (name == "tailscale") return Service::kTailscale;
  return base::Errorf("unknown service %q (want engine or tailscale)", name);
}

const json::FieldTable<Fault>& Fault::JSONFields() {
  static const json::FieldTable<Fault> table("enginesim.Fault", {
                                                                    Field<&Fault::path>("path"),
                                                                    Field<&Fault::method>("method"),
                                                                    Field<&Fault::kind>("kind"),
                                                                    Field<&Fault::status>("status"),
                                                                    Field<&Fault::body>("body"),
                                                                    Field<&Fault::delay_ms>("delay_ms"),
                                                                    Field<&Fault::times>("times"),
                                                                });
  return table;
}

base::Result<void> ValidateFault(const Fault& f) {
  if (f.path.empty() || f.path[0] != '/') return base::Errorf("fault path %q does not begin with /", f.path);
  if (f.path.find('?') != std::string::npos) return base::Errorf("fault path %q has a query", f.path);
  if (f.kind == FaultKind::kReply && (f.status < 100 || f.status > 599)) {
    return base::Errorf("fault of kind reply needs a status from 100 to 599, not %d", f.status);
  }
  if (f.kind != FaultKind::kReply && (f.status != 0 || !f.body.empty())) {
    return base::Errorf("status and body belong to faults of kind reply, not %s", faultKindName(f.kind));
  }
  if (f.delay_ms < 0) return base::Errorf("fault delay_ms %d is negative", f.delay_ms);
  if (f.times < 0) return base::Errorf("fault times %d is negative", f.times);
  return {};
}

const json::FieldTable<Approval>& Approval::JSONFields() {
  static const json::FieldTable<Approval> table("enginesim.Approval",
                                                {
                                                    Field<&Approval::tailscale_ips>("tailscale_ips"),
                                                    Field<&Approval::user_id>("user_id"),
                                                    Field<&Approval::login_name>("login_name"),
                                                    Field<&Approval::display_name>("display_name"),
                                                    Field<&Approval::node_id>("node_id"),
                                                    Field<&Approval::stable_node_id>("stable_node_id"),
                                                    Field<&Approval::node_key>("node_key"),
                                                });
  return table;
}

EndpointScenario::EndpointScenario() {
  status.Version = "1.0.0-sim";
  status.BackendState = "NeedsLogin";
  machine_key = key::MachinePublic::FromRaw(patternBytes(0x40));
  approval.tailscale_ips = {*netip::Addr::Parse("100.64.0.1"), *netip::Addr::Parse("fd7a:115c:a1e0::1")};
  approval.user_id = tailcfg::UserID(1001);
  approval.login_name = "owner@example.com";
  approval.display_name = "Example Network";
  approval.node_id = tailcfg::NodeID(7);
  approval.stable_node_id = tailcfg::StableNodeID("nSIM7");
  approval.node_key = key::NodePublic::FromRaw(patternBytes(0x80));
}

const json::FieldTable<EndpointScenario>& EndpointScenario::JSONFields() {
  static const json::FieldTable<EndpointScenario> table(
      "enginesim.EndpointScenario", {
                                        Field<&EndpointScenario::status>("status"),
                                        Field<&EndpointScenario::prefs>("prefs"),
                                        Field<&EndpointScenario::current_profile>("current_profile"),
                                        Field<&EndpointScenario::profiles>("profiles"),
                                        Field<&EndpointScenario::machine_key>("machine_key"),
                                        Field<&EndpointScenario::registration_delay_ms>("registration_delay_ms"),
                                        Field<&EndpointScenario::registration_url>("registration_url"),
                                        Field<&EndpointScenario::approval>("approval"),
                                        Field<&EndpointScenario::faults>("faults"),
                                        Field<&EndpointScenario::busy>("busy"),
                                        Field<&EndpointScenario::identity>("identity"),
                                        Field<&EndpointScenario::state_file>("state_file"),
                                    });
  return table;
}

const json::FieldTable<Scenario>& Scenario::JSONFields() {
  static const json::FieldTable<Scenario> table(
      "enginesim.Scenario", {Field<&Scenario::engine>("engine"), Field<&Scenario::tailscale>("tailscale")});
  return table;
}

namespace {

// The two sections as they stand in the file, for a second reading.
struct rawSections {
  tailcfg::RawMessage engine;
  tailcfg::RawMessage tailscale;

  static const json::FieldTable<rawSections>& JSONFields() {
    static const json::FieldTable<rawSections> table(
        "enginesim.RawSections", {Field<&rawSections::engine>("engine"), Field<&rawSections::tailscale>("tailscale")});
    return table;
  }
};

base::Result<void> validateSection(const EndpointScenario& e) {
  if (e.approval.user_id.IsZero()) return base::Error("approval user_id must not be 0");
  if (e.registration_delay_ms < 0) return base::Errorf("registration_delay_ms %d is negative", e.registration_delay_ms);
  for (const Fault& f : e.faults) TRY(ValidateFault(f));
  if (e.identity) TRY(ValidateIdentity(*e.identity));
  if (!e.state_file.empty() && !e.identity) return base::Error("state_file needs an identity");
  return {};
}

// The defaults of a service that holds `id`.
EndpointScenario derivedFrom(const Identity& id) {
  EndpointScenario e;
  ApplyIdentityStatus(id, e.status);
  e.prefs = IdentityPrefs(id);
  e.current_profile = IdentityProfile(id);
  e.profiles = {e.current_profile};
  e.machine_key = id.machine_private.Public();
  e.approval.tailscale_ips = id.tailscale_ips;
  e.approval.user_id = id.user_id;
  e.approval.login_name = id.login_name;
  e.approval.display_name = id.display_name;
  e.approval.node_id = id.node_id;
  e.approval.stable_node_id = id.stable_node_id;
  e.approval.node_key = id.node_private.Public();
  return e;
}

// Reads the section again on top of what its identity implies, so that the
// members it names win over the derived ones.
base::Result<void> applyIdentity(EndpointScenario& section, const tailcfg::RawMessage& raw) {
  Identity id = WithDefaults(*section.identity);
  EndpointScenario e = derivedFrom(id);
  TRY(json::Unmarshal(raw.Text(), e, {.reject_unknown_fields = true}));
  e.identity = std::move(id);
  section = std::move(e);
  return {};
}

}  // namespace

base::Result<Scenario> ParseScenario(std::string_view json_text) {
  Scenario s;
  auto read = json::Unmarshal(json_text, s, {.reject_unknown_fields = true});
  if (!read) return base::Errorf("scenario: %w", read.error());
  for (const EndpointScenario* e : {&s.engine, &s.tailscale}) {
    auto valid = validateSection(*e);
    if (!valid) return base::Errorf("scenario: %w", valid.error());
  }
  if (!s.engine.identity && !s.tailscale.identity) return s;

  rawSections raw;
  auto sections = json::Unmarshal(json_text, raw);
  if (!sections) return base::Errorf("scenario: %w", sections.error());
  for (auto [e, section] : {std::pair{&s.engine, &raw.engine}, std::pair{&s.tailscale, &raw.tailscale}}) {
    if (!e->identity) continue;
    auto applied = applyIdentity(*e, *section);
    if (!applied) return base::Errorf("scenario: %w", applied.error());
  }
  return s;
}

}  // namespace enginesim

namespace json {

void Codec<enginesim::Service>::Write(Writer& w, enginesim::Service v) { w.String(enginesim::ServiceName(v)); }

void Codec<enginesim::Service>::Read(Reader& r, enginesim::Service& v) {
  std::string text;
  Codec<std::string>::Read(r, text);
  if (!r.ok() || text.empty()) return;
  auto parsed = enginesim::ParseService(text);
  if (!parsed) {
    r.Fail(std::move(parsed).error());
    return;
  }
  v = *parsed;
}

void Codec<enginesim::FaultKind>::Write(Writer& w, enginesim::FaultKind v) { w.String(enginesim::faultKindName(v)); }

void Codec<enginesim::FaultKind>::Read(Reader& r, enginesim::FaultKind& v) {
  std::string text;
  Codec<std::string>::Read(r, text);
  if (!r.ok()) return;
  for (const auto& e : enginesim::kKindNames) {
    if (e.name == text) {
      v = e.kind;
      return;
    }
  }
  r.Fail(base::Errorf("unknown fault kind %q (want reply, malformed, truncated, drop or delay)", text));
}

}  // namespace json
