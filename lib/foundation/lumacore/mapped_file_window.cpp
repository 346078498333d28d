/*
 * Receives socket data directly into a shared mapping of the file. Open sizes the file and maps
 * the first window; Receive then advances pos_, maps the next window once pos_ reaches map_len_,
 * and has SyncDone start writeback of what has arrived. Receive fails with EBADF until Open has
 * succeeded.
 */
#include "foundation/lumacore/mapped_file_window.h"

#include <algorithm>
#include <cerrno>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Lumacore {

MappedFileWindow::MappedFileWindow(uint64_t max_window, size_t sync_step)
    : max_window_(max_window), sync_step_(sync_step), page_size_(static_cast<size_t>(::sysconf(_SC_PAGESIZE)))
{
}

MappedFileWindow::~MappedFileWindow() { Close(); }

int MappedFileWindow::Open(int fd, uint64_t end, uint64_t offset)
{
    Close();
    // The file must reach its final size before mapping, since pages beyond its end cannot be
    // filled through a mapping.
    if (::ftruncate(fd, static_cast<off_t>(end)) != 0) return -1;
    fd_ = fd;
    end_ = end;
    writing_ = true;
    if (MapAt(offset) != 0) {
        // Close calls munmap, which may change errno, so the mapping error is saved around it.
        int err = errno;
        Close();
        errno = err;
        return -1;
    }
    return 0;
}

int MappedFileWindow::MapAt(uint64_t offset)
{
    if (map_) ::munmap(map_, map_len_);
    map_ = nullptr;
    // mmap needs a page-aligned file offset. With 4096-byte pages, offset 5000 maps from 4096 with
    // a lead of 904, and pos_ starts at 904.
    uint64_t aligned = offset - offset % page_size_;
    size_t lead = static_cast<size_t>(offset - aligned);
    uint64_t want = std::min<uint64_t>(end_ - offset, max_window_);
    map_len_ = static_cast<size_t>(want) + lead;
    pos_ = sync_pos_ = lead;
    window_offset_ = aligned;
    // mmap refuses a length of zero, so an empty remainder succeeds without a mapping.
    if (map_len_ == 0) return 0;
    void* p = ::mmap(nullptr, map_len_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                     static_cast<off_t>(aligned));
    if (p == MAP_FAILED) {
        map_len_ = 0;
        return -1;
    }
    map_ = static_cast<char*>(p);
    return 0;
}

ssize_t MappedFileWindow::Receive(int sock, size_t max)
{
    if (!writing_) {
        errno = EBADF;
        return -1;
    }
    if (pos_ == map_len_) {
        uint64_t next = window_offset_ + pos_;
        if (next >= end_) return 0;
        if (MapAt(next) != 0) return -1;
    }
    size_t room = std::min(map_len_ - pos_, max);
    ssize_t r = ::recv(sock, map_ + pos_, room, 0);
    if (r > 0) {
        pos_ += static_cast<size_t>(r);
        SyncDone();
    }
    return r;
}

void MappedFileWindow::SyncDone()
{
    while (pos_ - sync_pos_ >= sync_step_) {
        // msync wants a page-aligned start; sync_pos_ is aligned after the
        // first step, and the first step starts at the window's own start.
        size_t start = sync_pos_ - sync_pos_ % page_size_;
        // On failure sync_pos_ stays put, so the same stretch is tried again after the next
        // receive.
        if (::msync(map_ + start, sync_pos_ + sync_step_ - start, MS_ASYNC) != 0) return;
        sync_pos_ += sync_step_;
    }
}

void MappedFileWindow::Close()
{
    if (map_) ::munmap(map_, map_len_);
    map_ = nullptr;
    map_len_ = pos_ = sync_pos_ = 0;
    fd_ = -1;
    end_ = window_offset_ = 0;
    writing_ = false;
}

}  // namespace Lumacore
