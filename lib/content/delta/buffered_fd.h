// A descriptor with one ring for reading and one for writing. The
// descriptor is a copy and stays open on Release; the caller flushes before
// releasing (unflushed bytes are dropped).
#pragma once

#include "content/delta/ring_buffer.h"

#include <cstddef>
#include <cstdint>

struct BufferedFd {
    int fd = -1;
    RingBuffer* write_ring = nullptr;
    RingBuffer* read_ring = nullptr;

    BufferedFd() = default;
    ~BufferedFd() { Release(); }
    BufferedFd(const BufferedFd&) = delete;
    BufferedFd& operator=(const BufferedFd&) = delete;

    // Allocates both rings with ring_size bytes each (0 means 8192); 0, or
    // -1 when memory is short.
    int Bind(int descriptor, uint32_t ring_size);
    void Release();
};

// Reads exactly n bytes: 0, or -1 on a read error or when the file ends
// first. A read larger than the ring's content bypasses the ring after one
// fill.
int fd_bio_read(BufferedFd& bfd, void* buffer, size_t n);
// Buffers n bytes, or drains the ring and writes them directly: 0 / -1.
int fd_bio_write(BufferedFd& bfd, const void* buffer, size_t n);
// Writes out the write ring: 0 / -1.
int fd_bio_flush(BufferedFd& bfd);
