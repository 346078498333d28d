/*
 * Puts a read ring and a write ring in front of one descriptor so that small transfers need fewer
 * system calls. Bind must succeed before the other functions are used, since they dereference the
 * rings unchecked.
 */
#include "content/delta/buffered_fd.h"

#include "content/delta/xio.h"

#include <new>

int BufferedFd::Bind(int descriptor, uint32_t ring_size)
{
    Release();
    fd = descriptor;
    try {
        write_ring = new RingBuffer(ring_size);
        read_ring = new RingBuffer(ring_size);
    } catch (const std::bad_alloc&) {
        // Frees the first ring when only the second allocation failed; the null pointers make a
        // later Release harmless.
        Release();
        return -1;
    }
    return 0;
}

void BufferedFd::Release()
{
    delete write_ring;
    delete read_ring;
    write_ring = nullptr;
    read_ring = nullptr;
}

int fd_bio_read(BufferedFd& bfd, void* buffer, size_t n)
{
    RingBuffer& ring = *bfd.read_ring;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (n > ring.Used() && ring.FillFrom(bfd.fd) != 0)
        return -1;
    size_t took = ring.Take(out, n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n));
    while (took < n) {
        int got = fd_read(bfd.fd, out + took, n - took);
        // End of file counts as failure too, because the caller asked for exactly n bytes.
        if (got <= 0)
            return -1;
        took += static_cast<size_t>(got);
    }
    return 0;
}

int fd_bio_write(BufferedFd& bfd, const void* buffer, size_t n)
{
    RingBuffer& ring = *bfd.write_ring;
    if (n <= ring.FreeSpace()) {
        ring.Put(buffer, static_cast<uint32_t>(n));
        return 0;
    }
    // Older buffered bytes must go out first, or a direct write below would overtake them.
    if (ring.DrainTo(bfd.fd) != 0)
        return -1;
    if (n <= ring.FreeSpace()) {
        ring.Put(buffer, static_cast<uint32_t>(n));
        return 0;
    }
    return fd_write_all(bfd.fd, buffer, n);
}

int fd_bio_flush(BufferedFd& bfd)
{
    return bfd.write_ring->DrainTo(bfd.fd);
}
