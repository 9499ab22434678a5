#include "ipn/store/store.h"

namespace store {

const base::ErrorIdentity kErrStateNotExist{"no state with given ID"};

base::Error ErrStateNotExist() { return base::Error(kErrStateNotExist.name, kErrStateNotExist); }

}  // namespace store
