#pragma once

// The key types with their text forms, and the hardware attestation key interface.
#include "types/key/disco.h"
#include "types/key/hardware_attestation.h"
#include "types/key/machine.h"
#include "types/key/nl.h"
#include "types/key/node.h"
