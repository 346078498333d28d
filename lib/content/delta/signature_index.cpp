/*
 * Loads a signature file into flat arrays of weak and strong sums, plus two lookup aids built in
 * the same pass: a bit filter over hashed weak sums and a sorted list of weak sum and block number
 * packed together. FindBlock goes from cheap to costly, through filter, bisection and then MD4,
 * and leaves the strong comparison to Find. Load must have succeeded before any lookup, as the
 * filter has no words until then.
 */
#include "content/delta/signature_index.h"

#include "content/delta/md4.h"
#include "content/delta/rsync_format.h"
#include "content/delta/xio.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Closes the descriptor on every way out of Load.
struct FdCloser {
    int fd = -1;
    ~FdCloser() { fd_close(fd); }
};

}  // namespace

int SignatureIndex::Load(const std::string& path)
{
    FdCloser in;
    if (fd_open_read(path, in.fd) != 0)
        return -1;
    uint8_t header[12];
    if (fd_read_full(in.fd, header, sizeof header) != static_cast<long long>(sizeof header))
        return -1;
    if (GetBigEndian32(header) != kSignatureMagic) {
        fprintf(stderr, "api (%d): invalid signature header\n", __LINE__);
        return -1;
    }
    block_length_ = GetBigEndian32(header + 4);
    if (block_length_ == 0) {
        fprintf(stderr, "api (%d): invalid signature block size\n", __LINE__);
        return -1;
    }
    strong_length_ = GetBigEndian32(header + 8);
    if (strong_length_ < 1 || strong_length_ > kMaxStrongLength) {
        fprintf(stderr, "api (%d): invalid signature hash size\n", __LINE__);
        return -1;
    }
    uint64_t size = 0;
    if (fd_stat(in.fd, size) != 0) {
        int err = errno;
        fprintf(stderr, "api (%d): fd_stat: %s (%d)\n", __LINE__, strerror(err), err);
        return -1;
    }
    const uint64_t record = 4 + strong_length_;
    // Division drops an incomplete last record. With 8-byte strong sums a record is 12 bytes, so a
    // file of 100 bytes holds (100 - 12) / 12 = 7 blocks.
    const uint64_t count = size < 12 ? 0 : (size - 12) / record;
    // Block numbers share a 64-bit entry of `order_` with the weak sum and have only its low 32
    // bits.
    if (count > UINT32_MAX) {
        fprintf(stderr, "api (%d): too many signature blocks: %llu\n", __LINE__,
                static_cast<unsigned long long>(count));
        return -1;
    }
    try {
        std::vector<uint8_t> raw(count * record);
        long long got = fd_read_full(in.fd, raw.data(), raw.size());
        if (got != static_cast<long long>(raw.size())) {
            // A short read sets no errno, so EIO stands in for it.
            int err = got < 0 ? errno : EIO;
            fprintf(stderr, "api (%d): fd_read: %s (%d)\n", __LINE__, strerror(err), err);
            return -1;
        }
        weak_.resize(count);
        strong_.resize(count * strong_length_);
        order_.resize(count);
        filter_.assign((size_t{1} << kFilterBits) / 64, 0);
        for (uint64_t b = 0; b < count; ++b) {
            const uint8_t* r = &raw[b * record];
            weak_[b] = GetBigEndian32(r);
            memcpy(&strong_[b * strong_length_], r + 4, strong_length_);
            order_[b] = (uint64_t{weak_[b]} << 32) | b;
            uint32_t h = Hash(weak_[b]);
            // The upper bits of the hash pick the 64-bit word, the low six the bit in it: hash 130
            // is bit 2 of word 2. MayHold must split it the same way.
            filter_[h >> 6] |= uint64_t{1} << (h & 63);
        }
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "api (%d): out of memory for %llu signature blocks\n", __LINE__,
                static_cast<unsigned long long>(count));
        return -1;
    }
    // Sorting the packed values orders by weak sum, then by block number, so Find meets the lowest
    // matching block first.
    std::sort(order_.begin(), order_.end());
    return 0;
}

int64_t SignatureIndex::Find(uint32_t weak, const uint8_t* strong) const
{
    // Weak sum with block 0 is the smallest entry this weak sum can have, so the search lands on
    // its first block.
    auto it = std::lower_bound(order_.begin(), order_.end(), uint64_t{weak} << 32);
    for (; it != order_.end() && (*it >> 32) == weak; ++it) {
        uint64_t block = *it & 0xffffffffu;
        if (memcmp(StrongOf(block), strong, strong_length_) == 0)
            return static_cast<int64_t>(block);
    }
    return -1;
}

int64_t SignatureIndex::FindBlock(uint32_t weak, const uint8_t* data, size_t n) const
{
    if (!MayHold(weak))
        return -1;
    // The filter can let a weak sum through that no block has; this exact check saves the MD4
    // computation then.
    auto it = std::lower_bound(order_.begin(), order_.end(), uint64_t{weak} << 32);
    if (it == order_.end() || (*it >> 32) != weak)
        return -1;
    uint8_t strong[Md4::kDigestSize];
    Md4::Digest(data, n, strong);
    // Find compares only the first `strong_length_` bytes of the digest, as the file may store
    // shortened strong sums.
    return Find(weak, strong);
}
