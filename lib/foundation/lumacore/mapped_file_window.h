// A writable memory mapping of a file region that socket data is received
// into directly (no user-space copy). The file is first extended to its
// final size; windows of at most 1 GiB are mapped in turn, and every whole
// 16 MiB received is handed to msync(MS_ASYNC) so dirty pages do not pile up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace Lumacore {

class MappedFileWindow {
public:
    static constexpr uint64_t kMaxWindow = 1ull << 30;     // 1 GiB
    static constexpr size_t kSyncStep = 16u << 20;         // 16 MiB

    // The window and sync sizes are parameters only so tests can make them
    // small; the stream uses the defaults.
    explicit MappedFileWindow(uint64_t max_window = kMaxWindow, size_t sync_step = kSyncStep);
    ~MappedFileWindow();
    MappedFileWindow(const MappedFileWindow&) = delete;
    MappedFileWindow& operator=(const MappedFileWindow&) = delete;

    // Sizes the file to `end` and maps the window starting at `offset`.
    // 0, or -1 with errno set. The descriptor is not owned.
    int Open(int fd, uint64_t end, uint64_t offset);
    // One recv(2) from `sock` of at most `max` bytes into the window (moving
    // on to the next window when this one is full): recv's result; with
    // nothing left to receive, 0.
    ssize_t Receive(int sock, size_t max);
    // Unmaps; the descriptor stays open (the caller syncs the file).
    void Close();

private:
    int MapAt(uint64_t offset);
    void SyncDone();

    uint64_t max_window_;
    size_t sync_step_;
    size_t page_size_;
    size_t pos_ = 0;          // next byte inside the mapping
    size_t map_len_ = 0;
    char* map_ = nullptr;
    size_t sync_pos_ = 0;     // start of the part not yet handed to msync
    int fd_ = -1;
    uint64_t end_ = 0;
    uint64_t window_offset_ = 0;  // file offset of the mapping's first byte
    bool writing_ = false;
};

}  // namespace Lumacore
