// AppleDoubleConverter: reads and writes the AppleDouble files of
// apple_double.h to and from MacMetadata. Log lines go under
// "adouble_debug" ("file-converter" for the converter, "compat" for field
// I/O; every field read is logged at DEBUG, values and forks dumped in hex
// at DEBUG).
//
// Reading takes the file by its layout: the magic, version and entry types
// are not checked (IsValidAppleDoubleHeader and friends are there for
// callers that want that); entry 0 is the Finder Info entry and entry 1 the
// resource fork, whatever their types, and the Finder Info is always the 32
// bytes at offset 50. An attribute block is read only when entry 0 spans
// more than 32 bytes. Everything the file states is bounded by the file
// before anything is allocated or read; a read fails (-1) when
//   - the file cannot be opened or is shorter than the 82-byte header;
//   - entry 0 runs past the end of the file, or its attribute header or
//     entries cannot be read, or num_attrs entries cannot fit in it;
//   - an attribute value lies outside entry 0 (after the entry table) or
//     overlaps another value, or cannot be read in full;
//   - a resource fork (non-empty) starts inside the header or entry 0.
// A resource fork that runs past the end of the file is not an error: the
// bytes that are there are kept (WARNING logged). An attribute's name is
// its bytes up to the first NUL within its stated length. Attributes the
// filter skips are dropped. On -1 the output is left as it was.
//
// Writing puts out the header, Finder Info, attribute block (when any
// attribute is kept), the values and the resource fork. Attributes the
// filter skips are left out, and so are names that an entry cannot hold
// (255 bytes or more, or with a NUL byte; WARNING logged). -1 when the
// file cannot be opened or a write, flush or close fails, or when the
// metadata do not fit 32-bit offsets; a failed write leaves a partial file
// (write at a temporary name and rename where that matters).
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "content/mac/apple_double.h"
#include "content/mac/convert_filter.h"
#include "content/mac/mac_metadata.h"

class AppleDoubleConverter {
public:
    // With the default ConvertFilter.
    AppleDoubleConverter();
    ~AppleDoubleConverter();
    AppleDoubleConverter(const AppleDoubleConverter&) = delete;
    AppleDoubleConverter& operator=(const AppleDoubleConverter&) = delete;

    // Finder Info, resource fork and attributes replace out's. 0 / -1.
    int ReadAppleDouble(const std::string& path, MacMetadata& out);
    // The same from the open file fd, read from its start (fd stays open).
    int ReadAppleDouble(int fd, MacMetadata& out);
    // Finder Info and resource fork replace out's; out's attributes stay
    // (the file's are checked, not kept). 0 / -1.
    int ReadResourceFork(const std::string& path, MacMetadata& out);
    // The file's attributes replace out (the resource fork is not read).
    // 0 / -1.
    int ReadEAStream(const std::string& path, ExtendedAttributeList& out);

    // Everything, filler "Mac OS X        ". 0 / -1.
    int WriteAppleDouble(const std::string& path, const MacMetadata& in);
    // Finder Info and resource fork, no attributes, filler
    // "KESTROVA        ". 0 / -1.
    int WriteResourceFork(const std::string& path, const MacMetadata& in);
    // The attributes with zero Finder Info and no fork, filler
    // "Mac OS X        ". 0 / -1.
    int WriteEAStream(const std::string& path, const ExtendedAttributeList& in);
    // The same three into an open stream, which is flushed but not closed;
    // `name` stands for it in log lines.
    int WriteAppleDouble(FILE* out, const std::string& name, const MacMetadata& in);
    int WriteResourceFork(FILE* out, const std::string& name, const MacMetadata& in);
    int WriteEAStream(FILE* out, const std::string& name, const ExtendedAttributeList& in);

    // Takes ownership of filter and deletes the previous one; null skips
    // nothing.
    void SetFilter(ConvertFilter* filter);

    // The header record and the attribute entries of the last read or
    // write (as far as it got).
    const AppleDoubleHeader& Header() const { return header_; }
    const std::vector<AttrEntry>& Entries() const { return entries_; }

private:
    enum Want : unsigned { kFinderInfoAndFork = 1, kAttributes = 2 };
    struct Content;

    int Read(const std::string& path, unsigned want, MacMetadata& result);
    // Reads the open stream `in` (closed here); `name` stands for it in log lines.
    int Read(FILE* in, const std::string& name, unsigned want, MacMetadata& result);
    int ReadAttributeBlock(FILE* in, uint64_t file_size, uint64_t block_end);
    int ReadAttributeValues(int fd, MacMetadata& result);
    int ReadFork(int fd, uint64_t file_size, MacMetadata& result);
    int WriteFile(const std::string& path, const Content& content);
    int Write(FILE* out, const std::string& name, const Content& content);
    bool Skips(const std::string& name) const;

    std::unique_ptr<ConvertFilter> filter_;
    AppleDoubleHeader header_;
    std::vector<AttrEntry> entries_;
};
