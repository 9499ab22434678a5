#pragma once

#include "ipn/prefs.h"

namespace enginesim {

// Copies into `prefs` exactly the fields of `edit.Prefs` whose "Set" flag is
// true; every other field of `prefs` stays as it was.
void ApplyPrefEdit(ipn::Prefs& prefs, const ipn::MaskedPrefs& edit);

}  // namespace enginesim
