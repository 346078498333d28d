// A fixed-size byte ring for buffered descriptor I/O. Bytes are held from
// `start` onward, wrapping at the capacity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "content/delta/page_region.h"

class RingBuffer {
public:
    // capacity 0 means 8192. Throws std::bad_alloc when memory is short.
    explicit RingBuffer(uint32_t capacity = 0);
    ~RingBuffer();
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    // Copies up to n held bytes out, in order: the count taken.
    uint32_t Take(void* out, uint32_t n);
    // Stores up to n bytes behind the held ones: the count stored.
    uint32_t Put(const void* in, uint32_t n);
    bool IsFull() const { return used_ == capacity_; }
    uint32_t FreeSpace() const { return capacity_ - used_; }
    uint32_t Used() const { return used_; }
    uint32_t Capacity() const { return capacity_; }
    uint32_t Start() const { return start_; }
    void Reset() { used_ = start_ = 0; }
    // One read from fd into the free space: 0, or -1 when the read failed.
    // Nothing is read when the ring is full; a read at the end of the file
    // adds nothing.
    int FillFrom(int fd);
    // Writes every held byte to fd in order and empties the ring: 0 / -1.
    int DrainTo(int fd);
    // Grows an empty ring to n bytes: 0 when it already holds at least n,
    // -1 when bytes are held or memory is short.
    int Resize(uint32_t n);

private:
    // Allocates n bytes for data_ (from region_ when large): false when
    // memory is short.
    bool Allocate(uint32_t n);

    std::unique_ptr<PageRegion> region_;  // large rings only
    uint8_t* data_ = nullptr;
    uint32_t capacity_;
    uint32_t used_ = 0;
    uint32_t start_ = 0;
};
