// A fixture mount table (SystemPath("/proc/mounts")) for tests that need
// volume facts of real folders under a scratch root.
#pragma once

#include "support/scratch_root.h"

// Lists the scratch root and every folder above it as ext4, each with its
// own device "/dev/fixture<folder>" ("/dev/fixture-root" for "/"), so the
// volume search finds a line wherever it stops and the device tells where.
void WriteScratchMountTable(const ScratchRoot& root);
