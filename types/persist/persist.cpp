#include "types/persist/persist.h"

namespace persist {

const json::FieldTable<Persist>& Persist::JSONFields() {
  static const json::FieldTable<Persist> table(
      "persist.Persist", {
                             json::Field<&Persist::PrivateNodeKey>("PrivateNodeKey"),
                             json::Field<&Persist::OldPrivateNodeKey>("OldPrivateNodeKey"),
                             json::Field<&Persist::UserProfile>("UserProfile"),
                             json::Field<&Persist::NetworkLockKey>("NetworkLockKey"),
                             json::Field<&Persist::NodeID>("NodeID"),
                             json::Field<&Persist::AttestationKey>("AttestationKey", json::Omit::kZero),
                             json::Field<&Persist::DisallowedTKAStateIDs>("DisallowedTKAStateIDs", json::Omit::kEmpty),
                         });
  return table;
}

}  // namespace persist

namespace json {

void Codec<std::shared_ptr<key::HardwareAttestationKey>>::Write(Writer& w,
                                                                const std::shared_ptr<key::HardwareAttestationKey>& k) {
  if (k == nullptr) {
    w.Null();
    return;
  }
  auto raw = k->MarshalJSON();
  if (!raw.has_value()) {
    w.Fail(base::Errorf("json: error calling MarshalJSON for type key.HardwareAttestationKey: %w", raw.error()));
    w.Null();
    return;
  }
  w.Raw(*raw);
}

void Codec<std::shared_ptr<key::HardwareAttestationKey>>::Read(Reader& r,
                                                               std::shared_ptr<key::HardwareAttestationKey>& k) {
  Kind kind = r.Peek();
  if (kind == Kind::kNull) {
    r.ReadNull();
    k.reset();
    return;
  }
  if (k == nullptr) {
    if (r.ok()) r.FailType(kind, "key.HardwareAttestationKey");
    return;
  }
  std::string_view raw = r.SkipValue();
  if (!r.ok()) return;
  auto res = k->UnmarshalJSON(raw);
  if (!res.has_value()) r.Fail(std::move(res).error());
}

}  // namespace json
