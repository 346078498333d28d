// Numbers in form fields, read the way the actions read them: base-10
// strtol/strtoll, text that is not a number reads as 0, a number followed
// by other text keeps its leading digits ("12ab" is 12).
#pragma once

#include <cstdint>

// The field as an int; numbers beyond the int range are held at its ends
// (INT_MIN, INT_MAX), so no later arithmetic starts from a wrapped value.
int FormInt(const char* text);

// A node id: strtoll, taken as unsigned ("-1" is 2^64-1, an id no node has).
uint64_t FormNodeId(const char* text);
