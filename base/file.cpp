#include "base/file.h"

namespace base {

const ErrorIdentity kErrNotExist{"file does not exist"};

}  // namespace base
