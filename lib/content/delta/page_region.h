// Large I/O buffers of the delta engine in pages the kernel may back with
// huge pages: on a virtual machine every first touch of an ordinary 4 KiB
// page traps, and a 1 MiB buffer is 256 such traps (measured: more than
// the copying itself). The region is aligned to, and a multiple of, the
// huge page size, so one fault maps 2 MiB where the kernel allows it, and
// ordinary pages are used where it does not.
#pragma once

#include <cstddef>
#include <cstdint>

class PageRegion {
public:
    // Maps at least n bytes; data() is null when memory is short.
    explicit PageRegion(size_t n);
    ~PageRegion();
    PageRegion(const PageRegion&) = delete;
    PageRegion& operator=(const PageRegion&) = delete;

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};
