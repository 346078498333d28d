// Shared-folder sections and the appliance model (the state text of a
// status word is in share.h, the Unicode upper case in codepage.h).
#pragma once

#include <cstdint>

#include "appliance/sdk/codepage.h"

// 1 when share `name` lies on a USB volume, 0 when it does not, -1 for an
// unknown share.
int BlShareIIsUsbSection(const char* name);

// Non-zero on the portable appliance model.
int VLIBCIsPocketbay();
