/*
 * Converts Mac metadata between memory and an AppleDouble file. Reads meet in Read, which parses
 * the header and the attribute table through the buffered stream, checks the table, and then
 * fetches values and fork by offset from the descriptor. Writes meet in Write, which settles the
 * sizes and offsets first and then emits the file front to back. Both reset header_ and entries_
 * and leave them describing the latest run, so one converter must not run two conversions at once.
 * The read calls change the caller's output only after the whole read has succeeded.
 */
#include "content/mac/apple_double_converter.h"

#include <fcntl.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "content/mac/apple_double_fields.h"
#include "foundation/logger.h"

using namespace apple_double_fields;

namespace {

const char kComponent[] = "adouble_debug";
// Bytes per line of a DEBUG hex dump.
constexpr size_t kDumpLine = 16;
// An attribute entry takes at least this much: the fixed part and a NUL,
// padded.
constexpr uint32_t kMinAttrEntrySize = AttrEntrySize(1);
// namelen is one byte and counts the NUL.
constexpr size_t kMaxWritableName = 254;
// Offsets and lengths are 32-bit fields in the file and the attribute count is a 16-bit one. Write
// sums in 64 bits and compares with these two limits before it narrows anything.
constexpr uint64_t kMaxOffset = UINT32_MAX;
constexpr uint32_t kMaxAttributes = UINT16_MAX;

// Hex dump at DEBUG, 16 bytes a line; the number is the count of bytes
// dumped up to the end of the line. Built only when DEBUG is on (a fork
// may be large).
void Dump(const uint8_t* data, size_t size)
{
    if (!Logger::Enabled(7, kComponent))
        return;
    for (size_t line = 0; line < size; line += kDumpLine) {
        // Three characters a byte and one final NUL, 49 in all. Each snprintf puts its NUL where
        // the next one starts writing.
        char hex[kDumpLine * 3 + 1];
        // A short last line is filled up with 00. A dump of 20 bytes gives lines numbered 00000010
        // and 00000014, and only the first 4 values of the second are data.
        for (size_t i = 0; i < kDumpLine; ++i)
            snprintf(hex + 3 * i, 4, "%02x ", line + i < size ? data[line + i] : 0);
        Logger::Log(7, kComponent, "[DEBUG] file-converter(%d): %08x : %s\n", __LINE__,
                    static_cast<unsigned>(std::min(line + kDumpLine, size)), hex);
    }
}

// Reads exactly `length` bytes at `offset` (fewer only at the end of the
// file): the count read, or -1 (logged).
long long ReadAt(int fd, uint64_t offset, uint8_t* out, size_t length)
{
    // This moves the descriptor beneath the FILE's buffer, so the stream must not be read again
    // after the first ReadAt. Read keeps to that by finishing the header and the entry table
    // first.
    if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        Logger::Log(3, kComponent, "[ERROR] file-converter(%d): lseek(offset = %llu): %s\n", __LINE__,
                    static_cast<unsigned long long>(offset), strerror(errno));
        return -1;
    }
    size_t done = 0;
    // read may return less than was asked, so the loop goes on until the length is filled or the
    // file ends. A signal that interrupts it only causes another try.
    while (done < length) {
        ssize_t n = read(fd, out + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            Logger::Log(3, kComponent,
                        "[ERROR] file-converter(%d): read(offset = %llu, length = %zd): read %zd bytes (%s)\n",
                        __LINE__, static_cast<unsigned long long>(offset), length, done, strerror(errno));
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<long long>(done);
}

// Reads field by field in file order: 4 + 4 + 16 + 2 + 2 * 12 + 32 = 82 bytes, which leaves the
// stream at kAppleDoubleHeaderSize, where an attribute block would start. Magic, version and entry
// types are stored but not judged.
int ReadHeader(FILE* in, AppleDoubleHeader& h)
{
    if (Read32(in, "header.magic", &h.magic) || Read32(in, "header.version", &h.version) ||
        ReadBytes(in, "header.filler", h.filler, sizeof h.filler) ||
        Read16(in, "header.num_entries", &h.num_entries))
        return -1;
    for (AppleDoubleEntry& e : h.entries)
        if (Read32(in, "entry.type", &e.type) || Read32(in, "entry.offset", &e.offset) ||
            Read32(in, "entry.length", &e.length))
            return -1;
    return ReadBytes(in, "header.finfo", h.finfo, sizeof h.finfo);
}

// Must follow ReadHeader directly, with the stream at 82. The fields add up to 38 bytes, so the
// stream ends at 120, kAttrEntriesOffset, ready for the first ReadAttrEntry.
int ReadAttrHeader(FILE* in, AppleDoubleHeader& h)
{
    // The pad, like the reserved bytes, is logged as bytes, not as a number.
    uint8_t pad[2];
    if (ReadBytes(in, "header.pad", pad, sizeof pad))
        return -1;
    // Big-endian, so the bytes 01 02 give 258.
    h.pad = static_cast<uint16_t>(pad[0] << 8 | pad[1]);
    if (Read32(in, "header.magic", &h.attr_magic) ||
        Read32(in, "header.debug_tag", &h.debug_tag) || Read32(in, "header.total_size", &h.total_size) ||
        Read32(in, "header.data_start", &h.data_start) || Read32(in, "header.data_length", &h.data_length))
        return -1;
    if (ReadBytes(in, "header.reserved", h.reserved, sizeof h.reserved))
        return -1;
    return Read16(in, "header.flags", &h.flags) || Read16(in, "header.num_attrs", &h.num_attrs) ? -1 : 0;
}

// One attribute entry at the stream's position, which is `pos` in the
// file; the entry must end by block_end.
int ReadAttrEntry(FILE* in, uint64_t pos, uint64_t block_end, AttrEntry& entry)
{
    if (Read32(in, "entry.offset", &entry.offset) || Read32(in, "entry.length", &entry.length) ||
        Read16(in, "entry.flags", &entry.flags) || Read8(in, "entry.namelen", &entry.namelen))
        return -1;
    // For example, namelen 22 gives (11 + 22 + 3) rounded down to a multiple of 4, which is 36: 11
    // fixed bytes, 22 of name with its NUL, and 3 of padding.
    const uint32_t size = AttrEntrySize(entry.namelen);
    // Checked before the name is read, so that a long namelen cannot carry the reader out of the
    // attribute block into the fork.
    if (pos + size > block_end) {
        Logger::Log(3, kComponent, "[ERROR] file-converter(%d): attribute entry at %llu runs past its block (%llu)\n",
                    __LINE__, static_cast<unsigned long long>(pos), static_cast<unsigned long long>(block_end));
        return -1;
    }
    // namelen is a single byte, at most 255, so the name fits whatever the file says.
    char name[256];
    if (fread(name, 1, entry.namelen, in) != entry.namelen) {
        Logger::Log(3, kComponent, "[ERROR] file-converter(%d): fread(length = %u): %s\n", __LINE__,
                    static_cast<unsigned>(entry.namelen), strerror(errno));
        return -1;
    }
    // The name ends at its first NUL, and never beyond its stated length.
    entry.name.assign(name, strnlen(name, entry.namelen));
    // From 0 to 3 bytes, which discard can hold. They must be consumed, or the next entry would be
    // read from the wrong position, because the caller advances pos by the padded size.
    const size_t padding = size - kAttrEntryFixedSize - entry.namelen;
    char discard[4];
    size_t got = fread(discard, 1, padding, in);
    if (got != padding) {
        Logger::Log(3, kComponent, "[ERROR] file-converter(%d): fread(length = %zd): only %zd bytes read (%s)\n",
                    __LINE__, padding, got, strerror(errno));
        Logger::Log(3, kComponent, "[ERROR] file-converter(%d): failed to discard %zd bytes\n", __LINE__, padding);
        return -1;
    }
    Logger::Log(7, kComponent, "[DEBUG] file-converter(%d): get attribute entry, name = '%s'\n", __LINE__,
                entry.name.c_str());
    return 0;
}

// The place of one attribute value in the file, kept for the overlap check. Offset and length are
// widened to 64 bits so that their sum cannot wrap, as two large 32-bit numbers would.
struct Extent {
    uint64_t offset;
    uint64_t length;
    bool operator<(const Extent& other) const { return offset < other.offset; }
};

}  // namespace

// What one write puts out.
struct AppleDoubleConverter::Content {
    // Needs at least kFillerSize bytes, since Write copies exactly 16 without looking for a NUL.
    const char* filler;
    // This and the pointers below are borrowed: the caller's metadata must stay alive and
    // unchanged until Write returns.
    const FinderInfoData& finder_info;
    const ExtendedAttributeList* attributes;  // null: none
    const ByteBuffer* fork;                   // null: none
};

AppleDoubleConverter::AppleDoubleConverter() : filter_(new ConvertFilter) {}

AppleDoubleConverter::~AppleDoubleConverter() = default;

// The converter takes ownership of the filter, and the one held before is released. Null is
// allowed and turns filtering off, because Skips tests for it.
void AppleDoubleConverter::SetFilter(ConvertFilter* filter)
{
    filter_.reset(filter);
}

// Asked in both directions: a skipped attribute is neither returned by a read nor written to a
// file.
bool AppleDoubleConverter::Skips(const std::string& name) const
{
    return filter_ && filter_->Skip(name);
}

int AppleDoubleConverter::ReadAppleDouble(const std::string& path, MacMetadata& out)
{
    // Filled apart from out, so a failure halfway leaves the caller's metadata as it was.
    MacMetadata result;
    if (Read(path, kFinderInfoAndFork | kAttributes, result) != 0)
        return -1;
    out = std::move(result);
    return 0;
}

int AppleDoubleConverter::ReadAppleDouble(int fd, MacMetadata& out)
{
    // Read closes the stream it is given. Working on a duplicate means that close does not reach
    // the caller's descriptor, which stays open.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    FILE* in = own < 0 ? nullptr : fdopen(own, "rb");
    if (!in) {
        if (own >= 0)
            close(own);
        Logger::Log(3, kComponent, "[ERROR] file-converter(%d): fdopen(%d): %s\n", __LINE__, fd, strerror(errno));
        return -1;
    }
    MacMetadata result;
    // A duplicated descriptor shares its file position with the original. The rewind makes the
    // parse start at byte 0 wherever the caller had left fd, and fd's position has moved when the
    // call returns.
    if (fseek(in, 0, SEEK_SET) != 0 ||
        Read(in, "descriptor " + std::to_string(fd), kFinderInfoAndFork | kAttributes, result) != 0)
        return -1;
    out = std::move(result);
    return 0;
}

int AppleDoubleConverter::ReadResourceFork(const std::string& path, MacMetadata& out)
{
    MacMetadata result;
    if (Read(path, kFinderInfoAndFork, result) != 0)
        return -1;
    // Only Finder Info and fork are replaced; attributes already in out stay. A damaged attribute
    // block still makes the call fail, because Read checks the block whichever parts are wanted.
    out.FinderInfo() = result.FinderInfo();
    out.ResourceFork() = std::move(result.ResourceFork());
    return 0;
}

int AppleDoubleConverter::ReadEAStream(const std::string& path, ExtendedAttributeList& out)
{
    MacMetadata result;
    if (Read(path, kAttributes, result) != 0)
        return -1;
    out = std::move(result.Attributes());
    return 0;
}

int AppleDoubleConverter::Read(const std::string& path, unsigned want, MacMetadata& result)
{
    FILE* in = fopen(path.c_str(), "rb");
    if (!in) {
        Logger::Log(3, kComponent, "[ERROR] file-converter(%d): fopen(%s): %s\n", __LINE__, path.c_str(),
                    strerror(errno));
        return -1;
    }
    return Read(in, path, want, result);
}

// Takes over the stream, which must stand at the start of the file, and closes it on success and
// on failure. path serves only the log here. The steps share rc: after the first failure the later
// ones are passed over and control falls through to fclose.
int AppleDoubleConverter::Read(FILE* in, const std::string& path, unsigned want, MacMetadata& result)
{
    header_ = AppleDoubleHeader();
    entries_.clear();
    struct stat st;
    if (fstat(fileno(in), &st) != 0) {
        Logger::Log(3, kComponent, "[ERROR] file-converter(%d): fstat(%s): %s\n", __LINE__, path.c_str(),
                    strerror(errno));
        fclose(in);
        return -1;
    }
    // The size is taken once, here, and bounds the attribute block and the fork. A file that
    // shrinks afterwards shows up as a short count from ReadAt.
    const uint64_t file_size = static_cast<uint64_t>(st.st_size);

    int rc = 0;
    if (ReadHeader(in, header_) != 0) {
        Logger::Log(3, kComponent, "[ERROR] file-converter(%d): failed to read applue double header\n", __LINE__);
        rc = -1;
    }
    // The sum is made in 64 bits, as a length near the 32-bit limit would wrap to a small end and
    // slip past the size check.
    const uint64_t finder_info_end = uint64_t(kFinderInfoOffset) + header_.entries[0].length;
    // A length of exactly 32 means Finder Info alone, with no attributes. Anything longer, say 96,
    // puts an attribute block at 82 that ends at 50 + 96 = 146.
    if (rc == 0 && header_.entries[0].length > kFinderInfoLength)
        rc = ReadAttributeBlock(in, file_size, finder_info_end);
    if (rc == 0) {
        Logger::Log(7, kComponent, "[DEBUG] file-converter(%d): reading finder info...\n", __LINE__);
        result.FinderInfo().Set(header_.finfo, sizeof header_.finfo);
        Dump(header_.finfo, sizeof header_.finfo);
    }
    // From here on the data is fetched by offset through the raw descriptor, so these steps have
    // to come after the last stream read.
    if (rc == 0 && (want & kAttributes))
        rc = ReadAttributeValues(fileno(in), result);
    if (rc == 0 && (want & kFinderInfoAndFork))
        rc = ReadFork(fileno(in), file_size, result);
    fclose(in);
    return rc;
}

// Fills entries_ and proves that each non-empty value lies in the file, which ReadAttributeValues
// relies on when it allocates. The header's own total_size, data_start and data_length are not
// consulted; the bounds come from entry 0 and the file size.
int AppleDoubleConverter::ReadAttributeBlock(FILE* in, uint64_t file_size, uint64_t block_end)
{
    if (block_end > file_size) {
        Logger::Log(3, kComponent,
                    "[ERROR] file-converter(%d): finder info entry ends at %llu, past the end of the file (%llu)\n",
                    __LINE__, static_cast<unsigned long long>(block_end),
                    static_cast<unsigned long long>(file_size));
        return -1;
    }
    if (ReadAttrHeader(in, header_) != 0) {
        Logger::Log(3, kComponent, "[ERROR] file-converter(%d): failed to read attribute header\n", __LINE__);
        return -1;
    }
    // Refuse a count the block cannot hold before reading (or keeping) any
    // entry.
    if (kAttrEntriesOffset + uint64_t(header_.num_attrs) * kMinAttrEntrySize > block_end) {
        Logger::Log(3, kComponent, "[ERROR] file-converter(%d): %u attribute entries do not fit in %llu bytes\n",
                    __LINE__, static_cast<unsigned>(header_.num_attrs),
                    static_cast<unsigned long long>(block_end));
        return -1;
    }
    entries_.reserve(header_.num_attrs);
    uint64_t pos = kAttrEntriesOffset;
    for (unsigned i = 0; i < header_.num_attrs; ++i) {
        AttrEntry entry;
        if (ReadAttrEntry(in, pos, block_end, entry) != 0) {
            Logger::Log(3, kComponent, "[ERROR] file-converter(%d): failed to read attribute entry\n", __LINE__);
            return -1;
        }
        pos += AttrEntrySize(entry.namelen);
        entries_.push_back(std::move(entry));
    }

    // Every value lies after the entry table and inside the block, and no
    // two values share bytes.
    std::vector<Extent> extents;
    for (const AttrEntry& entry : entries_) {
        // An empty value takes no bytes, so its offset is not checked; it is not read later
        // either.
        if (entry.length == 0)
            continue;
        // pos has now passed the last entry and so marks the end of the table. A lower offset
        // would return table bytes as a value.
        if (entry.offset < pos || uint64_t(entry.offset) + entry.length > block_end) {
            Logger::Log(3, kComponent,
                        "[ERROR] file-converter(%d): attribute '%s' (offset %u, length %u) lies outside its block\n",
                        __LINE__, entry.name.c_str(), entry.offset, entry.length);
            return -1;
        }
        extents.push_back({entry.offset, entry.length});
    }
    // Once sorted by offset, comparing neighbours finds any overlap. Values at 136 and 146 with
    // lengths 10 and 4 touch and pass; with the second at 145, 146 > 145 is refused. Without
    // overlaps the values together are no larger than the block, however many entries there are.
    std::sort(extents.begin(), extents.end());
    for (size_t i = 1; i < extents.size(); ++i) {
        if (extents[i - 1].offset + extents[i - 1].length > extents[i].offset) {
            Logger::Log(3, kComponent, "[ERROR] file-converter(%d): attribute values overlap at offset %llu\n",
                        __LINE__, static_cast<unsigned long long>(extents[i].offset));
            return -1;
        }
    }
    return 0;
}

// Works from the entries_ of the current Read; a file without an attribute block has none, and the
// result is 0. Attributes are appended in table order, and repeated names are kept as separate
// attributes. After -1 the result may hold some of them, and the callers drop it.
int AppleDoubleConverter::ReadAttributeValues(int fd, MacMetadata& result)
{
    for (const AttrEntry& entry : entries_) {
        if (Skips(entry.name)) {
            Logger::Log(7, kComponent, "[DEBUG] file-converter(%d): skipping extended attribute '%s'\n", __LINE__,
                        entry.name.c_str());
            continue;
        }
        ExtendedAttribute attribute{entry.name, ByteBuffer(entry.length)};
        if (entry.length == 0) {
            Logger::Log(7, kComponent,
                        "[DEBUG] file-converter(%d): reading extended attribute: name = '%s', length = 0 bytes\n",
                        __LINE__, entry.name.c_str());
            result.Attributes().push_back(std::move(attribute));
            continue;
        }
        // Bounded by the file in ReadAttributeBlock.
        std::vector<uint8_t> value(entry.length);
        long long got = ReadAt(fd, entry.offset, value.data(), value.size());
        if (got < 0)
            return -1;
        // A short value fails the read, unlike a short fork, which ReadFork keeps with a warning.
        if (static_cast<uint64_t>(got) < entry.length) {
            Logger::Log(3, kComponent,
                        "[ERROR] file-converter(%d): expect %u bytes of resource fork but only %u bytes are available\n",
                        __LINE__, entry.length, static_cast<unsigned>(got));
            return -1;
        }
        Logger::Log(7, kComponent,
                    "[DEBUG] file-converter(%d): reading extended attribute: name = '%s', length = %u bytes\n",
                    __LINE__, entry.name.c_str(), entry.length);
        Dump(value.data(), value.size());
        attribute.value.Assign(value.data(), value.size());
        result.Attributes().push_back(std::move(attribute));
    }
    return 0;
}

int AppleDoubleConverter::ReadFork(int fd, uint64_t file_size, MacMetadata& result)
{
    const AppleDoubleEntry& fork = header_.entries[1];
    if (fork.length == 0) {
        Logger::Log(7, kComponent, "[DEBUG] file-converter(%d): reading resource fork: 0 bytes\n", __LINE__);
        result.ResourceFork().Clear();
        return 0;
    }
    // The end of whatever precedes the fork. An entry 0 of length 0 would end at 50, so the fixed
    // 82 is the lower limit; a length of 96 gives 146.
    const uint64_t header_end =
        std::max<uint64_t>(kAppleDoubleHeaderSize, uint64_t(kFinderInfoOffset) + header_.entries[0].length);
    if (fork.offset < header_end) {
        Logger::Log(3, kComponent, "[ERROR] file-converter(%d): resource fork at offset %u overlaps the header\n",
                    __LINE__, fork.offset);
        return -1;
    }
    // Never more than the file holds, whatever the entry says.
    const uint64_t available = fork.offset >= file_size ? 0 : std::min<uint64_t>(fork.length, file_size - fork.offset);
    std::vector<uint8_t> data(available);
    long long got = available ? ReadAt(fd, fork.offset, data.data(), data.size()) : 0;
    if (got < 0)
        return -1;
    if (static_cast<uint64_t>(got) < fork.length)
        Logger::Log(4, kComponent, "[WARNING] file-converter(%d): expect %u bytes but only %u bytes are available\n",
                    __LINE__, fork.length, static_cast<unsigned>(got));
    Logger::Log(7, kComponent, "[DEBUG] file-converter(%d): reading resource fork: %u bytes\n", __LINE__,
                static_cast<unsigned>(got));
    Dump(data.data(), static_cast<size_t>(got));
    result.ResourceFork().Assign(data.data(), static_cast<size_t>(got));
    return 0;
}

int AppleDoubleConverter::WriteAppleDouble(const std::string& path, const MacMetadata& in)
{
    return WriteFile(path, {kMacFiller, in.FinderInfo(), &in.Attributes(), &in.ResourceFork()});
}

// The attributes are left out on purpose by the null pointer, so entry 0 is 32 bytes long and the
// fork starts at 82. The filler text also differs from that of the other two forms.
int AppleDoubleConverter::WriteResourceFork(const std::string& path, const MacMetadata& in)
{
    return WriteFile(path, {kResourceSidecarFiller, in.FinderInfo(), nullptr, &in.ResourceFork()});
}

int AppleDoubleConverter::WriteEAStream(const std::string& path, const ExtendedAttributeList& in)
{
    // An attribute list brings no Finder Info, but the format has 32 bytes for it, so a default
    // one is written. The null fork gives entry 1 length 0.
    static const FinderInfoData kZero;
    return WriteFile(path, {kMacFiller, kZero, &in, nullptr});
}

// The FILE forms leave the stream open for the caller, and name appears only in log messages.
// Offsets in the output count from the start of the file, so the stream should stand there.
int AppleDoubleConverter::WriteAppleDouble(FILE* out, const std::string& name, const MacMetadata& in)
{
    return Write(out, name, {kMacFiller, in.FinderInfo(), &in.Attributes(), &in.ResourceFork()});
}

int AppleDoubleConverter::WriteResourceFork(FILE* out, const std::string& name, const MacMetadata& in)
{
    return Write(out, name, {kResourceSidecarFiller, in.FinderInfo(), nullptr, &in.ResourceFork()});
}

int AppleDoubleConverter::WriteEAStream(FILE* out, const std::string& name, const ExtendedAttributeList& in)
{
    static const FinderInfoData kZero;
    return Write(out, name, {kMacFiller, kZero, &in, nullptr});
}

int AppleDoubleConverter::WriteFile(const std::string& path, const Content& content)
{
    // Opening truncates an existing file before Write has checked any size, so after -1 the old
    // content is gone and the file may be empty or partial.
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) {
        Logger::Log(3, kComponent, "[ERROR] file-converter(%d): fopen(%s): %s\n", __LINE__, path.c_str(),
                    strerror(errno));
        return -1;
    }
    int rc = Write(out, path, content);
    // fclose comes first in the condition so that it runs even when Write has failed. Its own
    // failure counts only if Write succeeded, which keeps the first error as the one logged.
    if (fclose(out) != 0 && rc == 0) {
        Logger::Log(3, kComponent, "[ERROR] file-converter(%d): fclose(%s): %s\n", __LINE__, path.c_str(),
                    strerror(errno));
        rc = -1;
    }
    return rc;
}

int AppleDoubleConverter::Write(FILE* out, const std::string& name, const Content& content)
{
    // The reset also supplies the fields that are not set below: pad, debug_tag, reserved and
    // flags go out as zeros.
    header_ = AppleDoubleHeader();
    entries_.clear();
    memcpy(header_.filler, content.filler, kFillerSize);

    // Which attributes go in, and the sizes of their entries and values.
    std::vector<const ExtendedAttribute*> kept;
    uint64_t entries_size = 0, data_size = 0;
    if (content.attributes) {
        for (const ExtendedAttribute& attribute : *content.attributes) {
            if (Skips(attribute.name)) {
                Logger::Log(7, kComponent, "[DEBUG] file-converter(%d): skipping extended attributes '%s'\n",
                            __LINE__, attribute.name.c_str());
                continue;
            }
            // The reader ends a name at its first NUL, so one with a NUL inside would come back
            // shortened. Such a name, or one too long for namelen, costs only that attribute and
            // not the whole write.
            if (attribute.name.size() > kMaxWritableName || attribute.name.find('\0') != std::string::npos) {
                Logger::Log(4, kComponent,
                            "[WARNING] file-converter(%d): skipping extended attribute with a name of %zu bytes that an "
                            "entry cannot hold\n",
                            __LINE__, attribute.name.size());
                continue;
            }
            kept.push_back(&attribute);
            entries_size += AttrEntrySize(static_cast<uint32_t>(attribute.name.size() + 1));
            data_size += attribute.value.Size();
        }
    }
    const uint64_t fork_size = content.fork ? content.fork->Size() : 0;
    // For one attribute with a 4-byte name and a 10-byte value, the entry takes 16 bytes, so
    // data_start is 136 and total_size 146. Entry 0 then has length 96, and the fork starts at
    // 146. If the filter leaves nothing, this is 82, as for no attributes at all.
    const uint64_t total_size = kept.empty() ? kAppleDoubleHeaderSize : kAttrEntriesOffset + entries_size + data_size;
    // Comes before the first byte is written and before the casts below, which would otherwise cut
    // off high bits.
    if (kept.size() > kMaxAttributes || total_size + fork_size > kMaxOffset) {
        Logger::Log(3, kComponent, "[ERROR] file-converter(%d): metadata of %llu bytes do not fit '%s'\n", __LINE__,
                    static_cast<unsigned long long>(total_size + fork_size), name.c_str());
        return -1;
    }

    header_.magic = kAppleDoubleMagic;
    header_.version = kAppleDoubleVersion;
    header_.num_entries = kAppleDoubleEntryCount;
    header_.entries[0] = {kFinderInfoEntryType, kFinderInfoOffset, static_cast<uint32_t>(total_size - kFinderInfoOffset)};
    header_.entries[1] = {kResourceForkEntryType, static_cast<uint32_t>(total_size), static_cast<uint32_t>(fork_size)};
    memcpy(header_.finfo, content.finder_info.Data(), kFinderInfoLength);
    if (kept.empty()) {
        Logger::Log(7, kComponent,
                    "[DEBUG] file-converter(%d): no extended attributes, finder info will be 32 bytes\n", __LINE__);
    } else {
        header_.attr_magic = kAttrMagic;
        header_.total_size = static_cast<uint32_t>(total_size);
        header_.data_start = static_cast<uint32_t>(kAttrEntriesOffset + entries_size);
        header_.data_length = static_cast<uint32_t>(data_size);
        header_.num_attrs = static_cast<uint16_t>(kept.size());
        Logger::Log(7, kComponent, "[DEBUG] file-converter(%d): with extended attributes, finder info size = %ubytes\n",
                    __LINE__, header_.entries[0].length);
    }

    const AppleDoubleHeader& h = header_;
    Logger::Log(7, kComponent, "[DEBUG] file-converter(%d): writing apple double file header\n", __LINE__);
    // The fields go out one at a time because the order of these calls is the file layout; the
    // struct in memory has alignment gaps and cannot be written whole.
    if (Write32(out, "header.magic", h.magic) || Write32(out, "header.version", h.version) ||
        WriteBytes(out, "header.filler", h.filler, sizeof h.filler) ||
        Write16(out, "header.num_entries", h.num_entries))
        return -1;
    for (const AppleDoubleEntry& e : h.entries)
        if (Write32(out, "entry.type", e.type) || Write32(out, "entry.offset", e.offset) ||
            Write32(out, "entry.length", e.length))
            return -1;
    if (WriteBytes(out, "header.finfo", h.finfo, sizeof h.finfo))
        return -1;
    // True exactly when kept is not empty, and the same test by which Read recognises an attribute
    // block.
    if (h.entries[0].length > kFinderInfoLength) {
        Logger::Log(7, kComponent, "[DEBUG] file-converter(%d): writing attribute header\n", __LINE__);
        if (Write16(out, "header.pad", h.pad) || Write32(out, "header.magic", h.attr_magic) ||
            Write32(out, "header.debug_tag", h.debug_tag) || Write32(out, "header.total_size", h.total_size) ||
            Write32(out, "header.data_start", h.data_start) || Write32(out, "header.data_length", h.data_length) ||
            WriteBytes(out, "header.reserved", h.reserved, sizeof h.reserved) ||
            Write16(out, "header.flags", h.flags) || Write16(out, "header.num_attrs", h.num_attrs))
            return -1;
    }

    // Values are packed without padding, so each offset is the previous one plus the previous
    // length. An empty value gets the same offset as the one after it.
    uint32_t value_offset = h.data_start;
    for (const ExtendedAttribute* attribute : kept) {
        AttrEntry entry;
        entry.offset = value_offset;
        entry.length = static_cast<uint32_t>(attribute->value.Size());
        entry.namelen = static_cast<uint8_t>(attribute->name.size() + 1);
        entry.name = attribute->name;
        const size_t entry_size = AttrEntrySize(entry.namelen);
        Logger::Log(7, kComponent,
                    "[DEBUG] file-converter(%d): writing extended attribute '%s' ... (entry length = %zd, name length "
                    "= %zd, data length %zd)\n",
                    __LINE__, entry.name.c_str(), entry_size, static_cast<size_t>(entry.namelen),
                    static_cast<size_t>(entry.length));
        if (Write32(out, "entry.offset", entry.offset) || Write32(out, "entry.length", entry.length) ||
            Write16(out, "entry.flags", entry.flags) || Write8(out, "entry.namelen", entry.namelen))
            return -1;
        // namelen counts the NUL, so the terminator behind c_str() is written along with the name.
        size_t written = fwrite(entry.name.c_str(), 1, entry.namelen, out);
        if (written != entry.namelen) {
            Logger::Log(3, kComponent, "[ERROR] file-converter(%d): fwrite(length = %zd): only %zd bytes written (%s)\n",
                        __LINE__, static_cast<size_t>(entry.namelen), written, strerror(errno));
            return -1;
        }
        static const char kZeros[4] = {};
        const size_t padding = entry_size - kAttrEntryFixedSize - entry.namelen;
        if (fwrite(kZeros, 1, padding, out) != padding) {
            Logger::Log(3, kComponent, "[ERROR] file-converter(%d): fwrite: (%s)\n", __LINE__, strerror(errno));
            return -1;
        }
        value_offset += entry.length;
        entries_.push_back(std::move(entry));
    }
    // Second pass over the same list in the same order; any other order would put values at places
    // the table does not name.
    for (const ExtendedAttribute* attribute : kept) {
        const size_t size = attribute->value.Size();
        size_t written = size ? fwrite(attribute->value.Data(), 1, size, out) : 0;
        if (written != size) {
            Logger::Log(3, kComponent, "[ERROR] file-converter(%d): fwrite(length = %zd): only %zd bytes written (%s)\n",
                        __LINE__, size, written, strerror(errno));
            return -1;
        }
    }
    if (fork_size) {
        Logger::Log(7, kComponent, "[DEBUG] file-converter(%d): writing resource fork: %zd bytes\n", __LINE__,
                    static_cast<size_t>(fork_size));
        if (fwrite(content.fork->Data(), 1, fork_size, out) != fork_size) {
            Logger::Log(3, kComponent, "[ERROR] file-converter(%d): failed to write resource fork\n", __LINE__);
            Logger::Log(3, kComponent, "[ERROR] file-converter(%d): fwrite(length = %zd): %s\n", __LINE__,
                        static_cast<size_t>(fork_size), strerror(errno));
            return -1;
        }
    }
    // Pushes out what stdio still buffers, so that a full disk, for one, is reported here and not
    // after a result of 0.
    if (fflush(out) != 0) {
        Logger::Log(3, kComponent, "[ERROR] file-converter(%d): can't flush\n", __LINE__);
        return -1;
    }
    return 0;
}
