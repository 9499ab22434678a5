#include "tailcfg/tpm_info.h"

namespace tailcfg {

using json::Field;
using json::Omit;

const json::FieldTable<TPMInfo>& TPMInfo::JSONFields() {
  static const json::FieldTable<TPMInfo> table("tailcfg.TPMInfo",
                                               {
                                                   Field<&TPMInfo::Manufacturer>("Manufacturer", Omit::kEmpty),
                                                   Field<&TPMInfo::Vendor>("Vendor", Omit::kEmpty),
                                                   Field<&TPMInfo::Model>("Model", Omit::kEmpty),
                                                   Field<&TPMInfo::FirmwareVersion>("FirmwareVersion", Omit::kEmpty),
                                                   Field<&TPMInfo::SpecRevision>("SpecRevision", Omit::kEmpty),
                                                   Field<&TPMInfo::FamilyIndicator>("FamilyIndicator", Omit::kEmpty),
                                               });
  return table;
}

}  // namespace tailcfg
