// Shared-folder state texts and sections, and the appliance model (the
// platform's Unicode upper case is in codepage.h).
#pragma once

#include <cstdint>

#include "appliance/sdk/codepage.h"

// The state text of a status word into buffer[size] (at most size - 1
// characters): "other" with 0x4, else "locked" with 0x1, else "normal"
// (an encryption share that is open too). 0 / -1 (buffer too small or
// null).
int ShareStatusGet(uint32_t status, char* buffer, int size);

// 1 when share `name` lies on a USB volume, 0 when it does not, -1 for an
// unknown share.
int BlShareIIsUsbSection(const char* name);

// Non-zero on the portable appliance model.
int VLIBCIsPocketbay();
