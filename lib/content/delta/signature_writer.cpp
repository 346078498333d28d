/*
 * Hashes a byte stream fed in pieces of varying size and sends the records of each feed out in one
 * asynchronous write. Feed keeps the bytes short of a block in tail_, to be completed by a later
 * Feed or written as a short block by Finish. records_ backs the write in flight, so it may not
 * change until Wait has returned. Both lengths must be set before Start, which stores them in the
 * header.
 */
#include "content/delta/signature_writer.h"

#include "content/delta/md4.h"
#include "content/delta/rsync_format.h"

#include <cstring>
#include <new>

SignatureWriter::SignatureWriter(const std::string& path) : output_(path) {}

SignatureWriter::~SignatureWriter()
{
    // The write in flight reads from records_, which member destruction
    // would free before output_'s own destructor waits: wait here first.
    output_.Close();
}

void SignatureWriter::SetBlockLength(uint32_t length)
{
    // Feed and EstimateSize divide by this length, so it must not become 0.
    if (length != 0)
        block_length_ = length;
}

void SignatureWriter::SetStrongLength(uint32_t length)
{
    if (length >= 1 && length <= kMaxStrongLength)
        strong_length_ = length;
}

uint64_t SignatureWriter::EstimateSize(uint32_t length) const
{
    // With the defaults, 5000 bytes give 12 * (2 + 2) = 48. The 64-bit first factor keeps the
    // product from wrapping at 32 bits.
    return uint64_t{strong_length_ + 4} * (length / block_length_ + 2);
}

int SignatureWriter::Start()
{
    try {
        tail_.reserve(block_length_);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (output_.Open() != 0)
        return -1;
    uint8_t header[12];
    PutBigEndian32(header, kSignatureMagic);
    PutBigEndian32(header + 4, block_length_);
    PutBigEndian32(header + 8, strong_length_);
    return output_.WriteNow(header, sizeof header);
}

void SignatureWriter::AppendRecords(const uint8_t* const* blocks, size_t count, size_t n)
{
    uint8_t strong[Md4::kLanes][Md4::kDigestSize];
    while (count > 0) {
        const size_t group = count < Md4::kLanes ? count : Md4::kLanes;
        Md4::DigestSameLength(blocks, group, n, strong);
        size_t at = records_.size();
        records_.resize(at + group * (4 + strong_length_));
        for (size_t i = 0; i < group; ++i) {
            PutBigEndian32(&records_[at], WeakSum(blocks[i], n));
            memcpy(&records_[at + 4], strong[i], strong_length_);
            at += 4 + strong_length_;
        }
        blocks += group;
        count -= group;
    }
}

int SignatureWriter::Feed(const void* data, size_t n)
{
    if (Wait() != 0)
        return -1;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const size_t record = 4 + strong_length_;
    try {
        // Room for the full blocks in data plus the one tail_ may complete, so appending does not
        // reallocate.
        records_.reserve((n / block_length_ + 2) * record);
        if (!tail_.empty()) {
            size_t take = block_length_ - tail_.size();
            if (take > n)
                take = n;
            tail_.insert(tail_.end(), p, p + take);
            p += take;
            n -= take;
            // Still short of a block: nothing is submitted and pending_ stays false.
            if (tail_.size() < block_length_)
                return 0;
            const uint8_t* block = tail_.data();
            AppendRecords(&block, 1, block_length_);
            tail_.clear();
        }
        const uint8_t* group[Md4::kLanes];
        while (n >= block_length_) {
            size_t count = 0;
            while (count < Md4::kLanes && n >= block_length_) {
                group[count++] = p;
                p += block_length_;
                n -= block_length_;
            }
            AppendRecords(group, count, block_length_);
        }
        // The rest is copied, so the caller may reuse data once Feed returns. With 2048-byte
        // blocks and no earlier tail, 5000 bytes give two records and leave 904 bytes here.
        tail_.assign(p, p + n);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (records_.empty())
        return 0;
    if (output_.Write(records_.data(), records_.size()) != 0)
        return -1;
    pending_ = true;
    return 0;
}

int SignatureWriter::Wait()
{
    if (!pending_)
        return 0;
    // Cleared first, so a failed write is reported once and a second Wait gives 0.
    pending_ = false;
    int rc = output_.Wait();
    records_.clear();
    return rc;
}

int SignatureWriter::Finish()
{
    int rc = Wait();
    // After a failed write the tail gets no record, but the output is still closed below.
    if (rc == 0 && !tail_.empty()) {
        const uint8_t* block = tail_.data();
        AppendRecords(&block, 1, tail_.size());
        tail_.clear();
        rc = output_.WriteNow(records_.data(), records_.size());
        records_.clear();
    }
    if (output_.Close() != 0)
        rc = -1;
    return rc;
}
