/*
 * Turns numeric address text into octets or groups without any name lookup. ParseIPv4 and
 * ParseIPv6 bound the length, split off the port and pass the bare address to helpers that work on
 * string_view slices of the caller's text. The two literal checks run the same parsers and discard
 * the values, so they accept exactly the same texts. There is no shared state. On failure the port
 * is left untouched, but the octets may already be partly overwritten.
 */
#include "foundation/lumacore/address_text.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/utility.h"

namespace {

constexpr size_t kMaxText = 128;
constexpr size_t kMaxPart = 64;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A run of decimal digits with a value at most `max`.
bool ParseDecimal(std::string_view s, unsigned max, unsigned* value)
{
    // The length cap also bounds leading zeros, which are accepted and read as decimal: "010"
    // gives 10.
    if (s.empty() || s.size() > kMaxPart) return false;
    unsigned v = 0;
    for (char c : s) {
        if (!IsDigit(c)) return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
        // Checking after each digit keeps v small enough that the next multiplication cannot
        // overflow: with max 65535 it reaches at most 655359.
        if (v > max) return false;
    }
    *value = v;
    return true;
}

// Exactly ":" and a port number.
bool ParsePortSuffix(std::string_view s, int* port)
{
    unsigned v;
    if (s.size() < 2 || s[0] != ':' || !ParseDecimal(s.substr(1), 65535, &v)) return false;
    *port = static_cast<int>(v);
    return true;
}

bool ParseDottedQuad(std::string_view s, uint8_t octets[4])
{
    for (int i = 0; i < 4; ++i) {
        // The last part takes all that remains, so in "1.2.3.4.5" it is "4.5" and fails on the
        // dot.
        size_t dot = i < 3 ? s.find('.') : s.size();
        unsigned v;
        if (dot == std::string_view::npos || !ParseDecimal(s.substr(0, dot), 255, &v)) return false;
        octets[i] = static_cast<uint8_t>(v);
        s.remove_prefix(i < 3 ? dot + 1 : dot);
    }
    return s.empty();
}

// Colon-separated groups of 1-4 hex digits (an empty text has none).
bool ParseGroups(std::string_view s, std::vector<uint16_t>* out)
{
    // Either side of "::" may be empty, as in "::1" or "fe80::".
    if (s.empty()) return true;
    for (;;) {
        size_t colon = s.find(':');
        std::string_view g = s.substr(0, colon);
        // A trailing colon leaves an empty group for the next round, which is refused here. At
        // most four digits also means the value fits 16 bits.
        if (g.empty() || g.size() > 4) return false;
        unsigned v = 0;
        for (char c : g) {
            int h = HexDigitValue(c);
            if (h < 0) return false;
            v = v * 16 + static_cast<unsigned>(h);
        }
        out->push_back(static_cast<uint16_t>(v));
        if (colon == std::string_view::npos) return true;
        s.remove_prefix(colon + 1);
    }
}

bool ParseBareIPv6(std::string_view addr, uint16_t groups[8])
{
    if (addr.size() > kMaxPart) return false;
    size_t last_colon = addr.rfind(':');
    if (last_colon == std::string_view::npos) return false;
    // A trailing IPv4 part becomes two hex groups.
    std::string text(addr);
    std::string_view tail = addr.substr(last_colon + 1);
    if (tail.find('.') != std::string_view::npos) {
        uint8_t q[4];
        if (!ParseDottedQuad(tail, q)) return false;
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x%02x:%x%02x", q[0], q[1], q[2], q[3]);
        text = text.substr(0, last_colon + 1) + hex;
    }
    std::string_view s = text;
    std::vector<uint16_t> head, rest;
    size_t gap = s.find("::");
    if (gap == std::string_view::npos) {
        if (!ParseGroups(s, &head) || head.size() != 8) return false;
        for (int i = 0; i < 8; ++i) groups[i] = head[i];
        return true;
    }
    std::string_view after = s.substr(gap + 2);
    if (after.find("::") != std::string_view::npos) return false;
    if (!ParseGroups(s.substr(0, gap), &head) || !ParseGroups(after, &rest)) return false;
    size_t explicit_groups = head.size() + rest.size();
    // The gap must stand for at least one group, hence at most 7 written ones. "1::2" has two, so
    // six zeros go between them.
    if (explicit_groups < 1 || explicit_groups > 7) return false;
    size_t zeros = 8 - explicit_groups;
    size_t i = 0;
    for (uint16_t g : head) groups[i++] = g;
    for (size_t z = 0; z < zeros; ++z) groups[i++] = 0;
    for (uint16_t g : rest) groups[i++] = g;
    return true;
}

}  // namespace

int ParseIPv4(const char* text, uint8_t octets[4], int* port)
{
    if (!text) return -1;
    // Reading stops after 129 bytes, enough to recognise a text that is too long.
    std::string_view s(text, ::strnlen(text, kMaxText + 1));
    if (s.size() > kMaxText) return -1;
    size_t colon = s.find(':');
    int p = -1;
    if (colon != std::string_view::npos && !ParsePortSuffix(s.substr(colon), &p)) return -1;
    if (!ParseDottedQuad(s.substr(0, colon), octets)) return -1;
    *port = p;
    return 0;
}

int ParseIPv6(const char* text, uint16_t groups[8], int* port)
{
    if (!text) return -1;
    std::string_view s(text, ::strnlen(text, kMaxText + 1));
    if (s.size() > kMaxText) return -1;
    int p = -1;
    std::string_view addr = s;
    if (!s.empty() && s[0] == '[') {
        size_t close = s.find(']');
        if (close == std::string_view::npos) return -1;
        // For "[::1]:80" close is 4, so the address is the three characters "::1" and ":80" is
        // left for the port.
        addr = s.substr(1, close - 1);
        std::string_view after = s.substr(close + 1);
        if (!after.empty() && !ParsePortSuffix(after, &p)) return -1;
    }
    if (!ParseBareIPv6(addr, groups)) return -1;
    *port = p;
    return 0;
}

bool IsIPv4Literal(const char* text)
{
    uint8_t q[4];
    int port;
    return ParseIPv4(text, q, &port) == 0;
}

bool IsIPv6Literal(const char* text)
{
    uint16_t g[8];
    int port;
    return ParseIPv6(text, g, &port) == 0;
}

bool IsPrivateIPv4(const uint8_t octets[4])
{
    return octets[0] == 10 || (octets[0] == 172 && octets[1] >= 16 && octets[1] <= 31) ||
           (octets[0] == 192 && octets[1] == 168);
}
