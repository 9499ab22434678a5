#include "internal/migration/migration.h"

#include "json/json.h"

namespace migration {

using json::Field;

const json::FieldTable<Snapshot>& Snapshot::JSONFields() {
  static const json::FieldTable<Snapshot> table("migration.Snapshot", {
                                                                          Field<&Snapshot::State>("state"),
                                                                          Field<&Snapshot::Online>("online"),
                                                                          Field<&Snapshot::Version>("version"),
                                                                          Field<&Snapshot::ControlURL>("control_url"),
                                                                          Field<&Snapshot::ProfileKey>("profile_key"),
                                                                          Field<&Snapshot::DeviceID>("device_id"),
                                                                          Field<&Snapshot::NodeID>("node_id"),
                                                                          Field<&Snapshot::NodeKey>("node_key"),
                                                                          Field<&Snapshot::NetworkID>("network_id"),
                                                                          Field<&Snapshot::Hostname>("hostname"),
                                                                          Field<&Snapshot::DNSName>("dns_name"),
                                                                          Field<&Snapshot::Addresses>("addresses"),
                                                                          Field<&Snapshot::PrefsHash>("prefs_hash"),
                                                                          Field<&Snapshot::Unattended>("unattended"),
                                                                      });
  return table;
}

const json::FieldTable<Prepared>& Prepared::JSONFields() {
  static const json::FieldTable<Prepared> table("migration.Prepared",
                                                {
                                                    Field<&Prepared::Encrypted>("encrypted"),
                                                    Field<&Prepared::HardwareAttestation>("hardware_attestation"),
                                                    Field<&Prepared::MachineKey>("machine_key"),
                                                });
  return table;
}

base::Result<Snapshot> DecodeSnapshot(std::string_view doc, bool reject_unknown_keys) {
  Snapshot snapshot;
  TRY(json::DecodeFirst(doc, snapshot, {.reject_unknown_fields = reject_unknown_keys}));
  return snapshot;
}

}  // namespace migration
