#include "harness/foreign_owner.h"

namespace harness {

// Setting an owner other than oneself needs the restore privilege, and Wine
// keeps no owners at all.
base::Result<void> GiveToAnotherUser(const std::string& path) {
  return base::Error("cannot give " + path + " to another user here");
}

}  // namespace harness
