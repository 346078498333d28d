/*
 * Keeps bytes in one block, with `start_` at the oldest byte and `used_` as the count, so the held
 * bytes may run past the end and go on at the front. Put and FillFrom add behind them; Take and
 * DrainTo remove from `start_`. The block comes from malloc or, for large rings, from a
 * PageRegion, and a set `region_` tells which of the two owns `data_`.
 */
#include "content/delta/ring_buffer.h"

#include "content/delta/xio.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// From this size on a ring lives in huge pages where the kernel allows
// (one page fault instead of hundreds on a virtual machine).
constexpr uint32_t kRegionMin = 256 << 10;

}  // namespace

RingBuffer::RingBuffer(uint32_t capacity)
    : capacity_(capacity == 0 ? 8192 : capacity)
{
    if (!Allocate(capacity_))
        throw std::bad_alloc();
}

RingBuffer::~RingBuffer()
{
    if (!region_)
        free(data_);
}

// Gets the new block before giving up the old one, so a failure leaves the ring as it was.
// Contents are not carried over, which is why Resize refuses a ring that holds bytes.
bool RingBuffer::Allocate(uint32_t n)
{
    if (n >= kRegionMin) {
        auto region = std::make_unique<PageRegion>(n);
        if (region->data() == nullptr) {
            xio_log_errno(__LINE__, "mmap");
            return false;
        }
        if (!region_)
            free(data_);
        region_ = std::move(region);
        data_ = region_->data();
        return true;
    }
    uint8_t* fresh = static_cast<uint8_t*>(malloc(n));
    if (fresh == nullptr) {
        xio_log_errno(__LINE__, "malloc");
        return false;
    }
    if (!region_)
        free(data_);
    region_.reset();
    data_ = fresh;
    return true;
}

uint32_t RingBuffer::Take(void* out, uint32_t n)
{
    uint32_t k = n < used_ ? n : used_;
    // With capacity 8192, start 8000 and 500 bytes held, taking 300 copies 192 from the end and
    // 108 from the front; start becomes 108.
    uint32_t first = capacity_ - start_;
    if (first > k)
        first = k;
    memcpy(out, data_ + start_, first);
    if (k > first)
        memcpy(static_cast<uint8_t*>(out) + first, data_, k - first);
    used_ -= k;
    start_ = (start_ + k) % capacity_;
    // An empty ring restarts at 0, so the next bytes lie in one piece.
    if (used_ == 0)
        start_ = 0;
    return k;
}

uint32_t RingBuffer::Put(const void* in, uint32_t n)
{
    uint32_t k = FreeSpace();
    if (k > n)
        k = n;
    uint32_t end = (start_ + used_) % capacity_;
    uint32_t first = capacity_ - end;
    if (first > k)
        first = k;
    memcpy(data_ + end, in, first);
    if (k > first)
        memcpy(data_, static_cast<const uint8_t*>(in) + first, k - first);
    used_ += k;
    return k;
}

int RingBuffer::FillFrom(int fd)
{
    if (IsFull())
        return 0;
    uint8_t* dst;
    uint32_t room;
    if (start_ + used_ <= capacity_) {
        // Not wrapped: move the held bytes to the front, fill behind them.
        if (start_ != 0) {
            memmove(data_, data_ + start_, used_);
            start_ = 0;
        }
        dst = data_ + used_;
        room = capacity_ - used_;
    } else {
        // Wrapped: the free space is the single gap between the end of the held bytes and
        // `start_`. With capacity 8192, start 8000 and 500 held, it is [308, 8000), 7692 bytes.
        uint32_t end = start_ + used_ - capacity_;
        dst = data_ + end;
        room = start_ - end;
    }
    int got = fd_read(fd, dst, room);
    if (got < 0)
        return -1;
    used_ += static_cast<uint32_t>(got);
    return 0;
}

int RingBuffer::DrainTo(int fd)
{
    if (used_ == 0)
        return 0;
    uint32_t first = capacity_ - start_;
    if (first > used_)
        first = used_;
    if (fd_write_all(fd, data_ + start_, first) != 0)
        return -1;
    if (used_ > first && fd_write_all(fd, data_, used_ - first) != 0)
        return -1;
    used_ = start_ = 0;
    return 0;
}

int RingBuffer::Resize(uint32_t n)
{
    if (capacity_ >= n)
        return 0;
    if (used_ != 0)
        return -1;
    if (!Allocate(n))
        return -1;
    capacity_ = n;
    start_ = 0;
    return 0;
}
