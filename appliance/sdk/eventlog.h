// The appliance's event log (what the administrator sees in the system's
// own log viewer).
#pragma once

#include <string>

// Appends one event: severity level, category, event code and up to four
// texts (null counts as ""). The stand-in writes it as one JSON line
// {"level", "category", "code", "texts"} to
// SystemPath("/var/log/tw-appliance/events.jsonl"). 0 / -1 (error word set).
int QOVALogSet1(int level, int category, unsigned int code, const char* text1, const char* text2,
                const char* text3, const char* text4);

namespace appliance {
// Where QOVALogSet1 writes.
std::string EventLogPath();
} // namespace appliance
