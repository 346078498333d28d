/*
 * Collects the copies of an applied delta as ranges of the basis and writes them out as a delta in
 * the other direction. AddCopy keeps the map free of overlaps at every call, which lets
 * WriteCommands walk it once in basis order with a single cursor: each gap before a range becomes
 * a literal read from the basis, each range a copy. Write therefore comes after the last AddCopy
 * that should count.
 */
#include "content/delta/reverse_patch.h"

#include "content/delta/buffered_fd.h"
#include "content/delta/file_reader.h"
#include "content/delta/rsync_format.h"
#include "content/delta/xio.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

constexpr uint32_t kRingSize = 1 << 20;

void LogErrno(int line, const char* what)
{
    // Saved first, since the calls below may change errno.
    int err = errno;
    fprintf(stderr, "api (%d): %s: %s (%d)\n", line, what, strerror(err), err);
}

// Copies basis[from, to) into the reverse delta as one literal command.
int WriteLiteral(BufferedFd& out, int basis_fd, uint64_t from, uint64_t to, uint8_t* chunk)
{
    // Adjacent ranges leave no gap. A literal of length 0 must not be encoded: its header would be
    // the byte 0, which is the end command.
    if (from >= to)
        return 0;
    uint8_t header[kMaxCommandHeader];
    size_t h = EncodeLiteralHeader(header, to - from);
    if (fd_bio_write(out, header, h) != 0) {
        LogErrno(__LINE__, "fd_bio_write");
        return -2;
    }
    // The descriptor still stands where the previous literal stopped, so each literal seeks to its
    // own start.
    if (fd_seek(basis_fd, from) != 0) {
        LogErrno(__LINE__, "fd_seek");
        return -2;
    }
    while (from < to) {
        uint64_t left = to - from;
        size_t n = left < FileReader::kChunkSize ? static_cast<size_t>(left) : FileReader::kChunkSize;
        long long got = fd_read_full(basis_fd, chunk, n);
        if (got != static_cast<long long>(n)) {
            if (got >= 0)
                errno = EIO;  // the basis shrank under us
            LogErrno(__LINE__, "fd_read");
            return -2;
        }
        if (fd_bio_write(out, chunk, n) != 0) {
            LogErrno(__LINE__, "fd_bio_write");
            return -2;
        }
        from += n;
    }
    return 0;
}

// The ranges must be disjoint and sorted by basis offset, as the commands have to yield the basis
// bytes from first to last. With a basis of 100 bytes and one range at 20 of length 50, this
// writes literal [0, 20), the copy, then literal [70, 100).
int WriteCommands(const std::multimap<uint64_t, ReversePatch::Range>& ranges, BufferedFd& out,
                  int basis_fd, uint64_t basis_size, uint8_t* chunk)
{
    uint8_t word[4];
    PutBigEndian32(word, kDeltaMagic);
    if (fd_bio_write(out, word, 4) != 0) {
        LogErrno(__LINE__, "fd_bio_write_int<uint32_t>");
        return -2;
    }
    uint64_t cursor = 0;
    for (const auto& [offset, range] : ranges) {
        if (WriteLiteral(out, basis_fd, cursor, offset, chunk) != 0)
            return -2;
        uint8_t header[kMaxCommandHeader];
        size_t h = EncodeCopyCommand(header, range.output, range.length);
        if (fd_bio_write(out, header, h) != 0) {
            LogErrno(__LINE__, "fd_bio_write");
            return -2;
        }
        cursor = offset + range.length;
    }
    if (WriteLiteral(out, basis_fd, cursor, basis_size, chunk) != 0)
        return -2;
    uint8_t end = 0;
    // The flush pushes out what is still buffered; without it the end of the delta could be
    // missing from the file.
    if (fd_bio_write(out, &end, 1) != 0 || fd_bio_flush(out) != 0) {
        LogErrno(__LINE__, "fd_bio_write");
        return -2;
    }
    return 0;
}

}  // namespace

// Inserts the range first, then walks right from the leftmost range that may overlap and resolves
// one neighbour at a time, until the next one starts at or after the end of `a`.
void ReversePatch::AddCopy(uint64_t offset, uint64_t length, uint64_t output)
{
    if (length == 0)
        return;
    using Iter = std::multimap<uint64_t, Range>::iterator;
    // Before the first range whose offset is equal or greater.
    Iter added = ranges_.emplace_hint(ranges_.lower_bound(offset), offset, Range{length, output});
    Iter a = added;
    if (a != ranges_.begin()) {
        Iter before = std::prev(a);
        // Stored ranges are disjoint, so only the direct predecessor can reach into the new range.
        if (before->first + before->second.length > offset)
            a = before;
    }
    Iter b = std::next(a);
    while (b != ranges_.end() && b->first < a->first + a->second.length) {
        const uint64_t a_end = a->first + a->second.length;
        const uint64_t b_end = b->first + b->second.length;
        // Same start or b wholly inside a: one of the two goes. If b is longer they share a start,
        // so a takes over b's length and output together and its key stays right.
        if (b->first == a->first || b_end <= a_end) {
            if (b->second.length > a->second.length)
                a->second = b->second;
            b = ranges_.erase(b);
            continue;
        }
        const uint64_t overlap = a_end - b->first;
        // Partial overlap, a being at least as long: a = [0, 100) and b = [60, 140) overlap by 40,
        // so b becomes [100, 140) and its output moves up by 40 too.
        if (a->second.length >= b->second.length) {
            // b keeps only what lies beyond a; its key moves up to a's end,
            // which still sorts before the range after b.
            auto node = ranges_.extract(b++);
            node.key() += overlap;
            node.mapped().output += overlap;
            node.mapped().length -= overlap;
            b = ranges_.insert(b, std::move(node));
        } else {
            // b is longer, so a loses its end: a = [0, 50) before b = [40, 140) becomes [0, 40).
            // It cannot shrink to nothing, as b starts after a.
            a->second.length -= overlap;
        }
        a = b;
        b = std::next(a);
    }
}

int ReversePatch::Write(const std::string& path, int basis_fd, uint8_t* chunk) const
{
    if (chunk == nullptr)
        return -2;
    uint64_t basis_size = 0;
    if (fd_stat(basis_fd, basis_size) != 0) {
        LogErrno(__LINE__, "fd_stat");
        return -2;
    }
    int fd = -1;
    if (fd_open_write(path, fd) != 0) {
        LogErrno(__LINE__, "fd_open_write");
        return -2;
    }
    BufferedFd out;
    int rc = -2;
    if (out.Bind(fd, kRingSize) == 0)
        rc = WriteCommands(ranges_, out, basis_fd, basis_size, chunk);
    out.Release();
    // A failed close also fails the call, since a write error may show up only here.
    if (fd_close(fd) != 0)
        rc = -2;
    return rc;
}
