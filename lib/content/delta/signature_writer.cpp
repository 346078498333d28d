#include "content/delta/signature_writer.h"

#include "content/delta/md4.h"
#include "content/delta/rsync_format.h"

#include <cstring>
#include <new>

SignatureWriter::SignatureWriter(const std::string& path) : output_(path) {}

void SignatureWriter::SetBlockLength(uint32_t length)
{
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

void SignatureWriter::AppendRecord(const uint8_t* block, size_t n)
{
    uint8_t strong[Md4::kDigestSize];
    Md4::Digest(block, n, strong);
    size_t at = records_.size();
    records_.resize(at + 4 + strong_length_);
    PutBigEndian32(&records_[at], WeakSum(block, n));
    memcpy(&records_[at + 4], strong, strong_length_);
}

int SignatureWriter::Feed(const void* data, size_t n)
{
    if (Wait() != 0)
        return -1;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const size_t record = 4 + strong_length_;
    try {
        records_.reserve((n / block_length_ + 2) * record);
        if (!tail_.empty()) {
            size_t take = block_length_ - tail_.size();
            if (take > n)
                take = n;
            tail_.insert(tail_.end(), p, p + take);
            p += take;
            n -= take;
            if (tail_.size() < block_length_)
                return 0;
            AppendRecord(tail_.data(), tail_.size());
            tail_.clear();
        }
        while (n >= block_length_) {
            AppendRecord(p, block_length_);
            p += block_length_;
            n -= block_length_;
        }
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
    pending_ = false;
    int rc = output_.Wait();
    records_.clear();
    return rc;
}

int SignatureWriter::Finish()
{
    int rc = Wait();
    if (rc == 0 && !tail_.empty()) {
        AppendRecord(tail_.data(), tail_.size());
        tail_.clear();
        rc = output_.WriteNow(records_.data(), records_.size());
        records_.clear();
    }
    if (output_.Close() != 0)
        rc = -1;
    return rc;
}
