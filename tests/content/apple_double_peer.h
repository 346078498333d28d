// The outside judges of the AppleDouble tests: tests/peers/appledouble.py
// (files built and parsed with Python's struct from the format table) and
// exiftool, which reads AppleDouble files on its own.
#pragma once

#include <json/json.h>

#include "support/hex_text.h"

#include <string>
#include <vector>

// Writes the file the peer builds from spec (see appledouble.py). True on
// success.
bool PeerBuild(const Json::Value& spec, const std::string& out);
// The peer's reading of a file: header fields, "entries", "attrs" (name,
// offset, length, value as hex), "fork" (hex). Null when it could not parse.
Json::Value PeerParse(const std::string& path);
// The item's user.* attributes as an AppleDouble file, by the peer.
bool PeerFromXattrs(const std::string& item, const std::string& out);

// One entry or attribute as `exiftool -v3` lists it: "0x0009" (Finder
// Info), "0x0002" (resource fork) or an attribute name; its length; the
// file offset of its first byte (-1 when exiftool shows no bytes).
struct ExifEntry {
    std::string tag;
    long length;
    long offset;
    bool operator==(const ExifEntry& o) const { return tag == o.tag && length == o.length && offset == o.offset; }
};
std::vector<ExifEntry> ExifToolEntries(const std::string& path);
// exiftool's warnings about the file ("" when none).
std::string ExifToolWarnings(const std::string& path);
