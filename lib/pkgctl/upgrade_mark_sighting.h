// When root first saw the upgrade mark: a record of facts that no step of
// the clock changes, kept by root beside the package's settings
// (P/etc/upgrade-mark-seen, a 0600 file of root's) so that a later look,
// in this boot or another, can tell whether the process the mark names now
// can still be the one that wrote it.
//
// The record names the mark as it was seen (inode, modification time and
// the pid it holds; not the device, whose number may change at boot), the
// boot it was seen in (the kernel's boot id) and the process that held the
// pid then (its start in clock ticks after boot; 0 for none). A mark
// written again is another mark, and is recorded afresh.
#pragma once

#include <sys/types.h>

#include <string>

struct UpgradeMarkSighting {
    pid_t pid = 0;                         // the pid the mark held
    std::string boot_id;                   // the boot it was first seen in
    unsigned long long holder_ticks = 0;   // the start of the pid's process then; 0 for none
};

// The first sighting of the upgrade mark as it is now: the recorded one
// when the record names this mark, else this look, recorded (a record
// that cannot be written is logged; the look is still returned). false,
// with nothing recorded, when the mark is missing or holds no pid, or the
// boot id cannot be read.
bool SightUpgradeMark(UpgradeMarkSighting& first);
