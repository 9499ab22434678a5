#include "drive/share.h"

namespace drive {

const json::FieldTable<Share>& Share::JSONFields() {
  static const json::FieldTable<Share> table("drive.Share",
                                             {
                                                 json::Field<&Share::Name>("name", json::Omit::kEmpty),
                                                 json::Field<&Share::Path>("path", json::Omit::kEmpty),
                                                 json::Field<&Share::As>("who", json::Omit::kEmpty),
                                                 json::Field<&Share::BookmarkData>("bookmarkData", json::Omit::kEmpty),
                                             });
  return table;
}

}  // namespace drive
