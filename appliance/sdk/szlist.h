// The platform's string lists: a growable list of owned C strings, passed
// by the address of its pointer wherever a push may move it.
#pragma once

#include <string>
#include <vector>

struct VLIBSZLIST {
    int capacity;
    int count;
    char** items;
};
typedef VLIBSZLIST* PVLIBSZLIST;

// A list with room for `capacity` items; null when out of memory.
PVLIBSZLIST VLIBCSzListAlloc(int capacity);
// Item `index`, or null outside 0..count-1.
const char* VLIBCSzListGet(PVLIBSZLIST list, int index);
// Appends a copy of `text`, growing the list; 0 / -1.
int VLIBCSzListPush(PVLIBSZLIST* list, const char* text);
// Empties the list (capacity stays).
void VLIBCSzListClear(PVLIBSZLIST list);
void VLIBCSzListFree(PVLIBSZLIST list);

namespace appliance {
// Replaces the list's items by copies of `items`; the new count, or -1
// (a null list, or out of memory).
int ReplaceItems(PVLIBSZLIST* list, const std::vector<std::string>& items);
} // namespace appliance
