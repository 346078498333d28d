// The kernel's mount table: SystemPath("/proc/mounts"), so with
// TARNWELL_ROOT unset it is the kernel's own and tests can give a fixture
// table under their scratch root.
#pragma once

#include <list>
#include <string>

// One line of the mount table, device and mount point with their octal
// escapes decoded.
struct MountEntry {
    std::string device;
    std::string mount_point;
    std::string type;
};

// Decodes the table's escapes: a backslash and three octal digits become
// one byte, the code's low 8 bits ("\040" a space, "\400" a NUL byte). At a
// backslash that does not start such an escape the text stops: the bytes
// decoded so far are the result ("a\9b" gives "a").
std::string OctalUnescape(const std::string& s);

// Every line that has at least three white-space separated words (device,
// mount point, type; the rest of the line is ignored), in table order.
// Empty when the table cannot be read.
std::list<MountEntry> ReadMountTable();

// The first entry whose mount point equals `mount_point` byte for byte:
// 0 with `out` set; -1 (out untouched) when there is none.
int FindMountEntry(const std::string& mount_point, MountEntry& out);
