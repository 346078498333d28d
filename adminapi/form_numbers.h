// Numbers in form fields.
#pragma once

#include <cstdint>

// Read the way the tree and log actions read them: base-10 strtol/strtoll,
// text that is not a number reads as 0, a number followed by other text
// keeps its leading digits ("12ab" is 12).
//
// The field as an int; numbers beyond the int range are held at its ends
// (INT_MIN, INT_MAX), so no later arithmetic starts from a wrapped value.
int FormInt(const char* text);

// A node id: strtoll, taken as unsigned ("-1" is 2^64-1, an id no node has).
uint64_t FormNodeId(const char* text);

// Strict, for page bounds that go to a peer or a query ("start", "limit",
// "offset" of the client and shared-folder lists): true with `out` set for
// 1 to 10 decimal digits whose value fits an unsigned 32-bit number; false
// (out untouched) for anything else: signs, blanks, an empty text, other
// characters, larger values.
bool ParseFormDecimal(const char* text, unsigned& out);
