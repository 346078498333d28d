// One output file of the engine: path, descriptor and the control block of
// its asynchronous write. Data lands at a running offset kept here, so
// asynchronous and direct writes may be mixed.
#pragma once

#include <aio.h>
#include <cstddef>
#include <cstdint>
#include <string>

class OutputFile {
public:
    explicit OutputFile(std::string path);
    // An output on a file the caller opened: `fd` (its own duplicate,
    // closed here) is written from offset 0 and emptied first when it
    // holds data; nothing is opened by path. `label` names it in messages.
    OutputFile(int fd, std::string label);
    // Waits for a write still in flight and closes the descriptor.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates or truncates the file (or takes the given descriptor): 0 / -1.
    int Open();
    // Submits an asynchronous write of n bytes at the running offset; the
    // buffer stays untouched until Wait: 0 / -1.
    int Write(const void* buffer, size_t n);
    // Waits for the submitted write; 0 (also when none is in flight) / -1.
    int Wait();
    // Writes n bytes at once at the running offset (after any write in
    // flight): 0 / -1.
    int WriteNow(const void* buffer, size_t n);
    // Copies n bytes of `source` at source_offset to the running offset
    // inside the kernel (after any write in flight); `copied` counts what
    // landed (the offset moves by it). The results of fd_copy_range: 0 (all,
    // or the source ended first), -1 failed, -2 the kernel cannot copy
    // between the two files.
    int CopyFrom(int source, uint64_t source_offset, uint64_t n, uint64_t& copied);
    // Waits for a write in flight, closes and empties the path: 0, or -1
    // when the write or the close failed.
    int Close();

    const std::string& path() const { return path_; }
    int fd() const { return fd_; }
    uint64_t offset() const { return offset_; }

private:
    std::string path_;
    int fd_ = -1;
    int given_ = -1;  // the caller's descriptor until Open takes it
    uint64_t offset_ = 0;
    bool in_flight_ = false;
    struct aiocb block_;
};
