// Numeric IPv4 and IPv6 address text.
//
// IPv4: "a.b.c.d" (decimal, each at most 255), optionally followed directly
// by ":port". IPv6: up to 8 groups of 1-4 hex digits, one "::" standing for
// a run of zero groups (the bare "::" is refused), a last part may be an
// IPv4 text (::ffff:192.168.1.1); written bare, as "[addr]" or as
// "[addr]:port". Zone suffixes ("%eth0") are not accepted. A port is 0-65535.
// Texts longer than 128 bytes are refused.
#pragma once

#include <cstdint>

// 0 with the four octets and the port (-1 when none), or -1.
int ParseIPv4(const char* text, uint8_t octets[4], int* port);
// 0 with the eight groups (host order) and the port (-1 when none), or -1.
int ParseIPv6(const char* text, uint16_t groups[8], int* port);
bool IsIPv4Literal(const char* text);
bool IsIPv6Literal(const char* text);
// 10/8, 172.16/12 and 192.168/16.
bool IsPrivateIPv4(const uint8_t octets[4]);
