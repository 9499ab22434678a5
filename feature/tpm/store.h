#pragma once

#include <memory>
#include <string>

#include "base/log.h"
#include "base/result.h"
#include "ipn/store/store.h"

namespace tpm {

// The "tpmseal:" provider: opens, or creates holding an empty map, the sealed
// state file at `path` (with or without the "tpmseal:" prefix). The store it
// gives is exportable.
base::Result<std::unique_ptr<store::StateStore>> newStore(const base::Logf& logf, const std::string& path);

}  // namespace tpm
