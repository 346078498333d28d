// The buffered stream every channel uses, and the base of EncryptIO.
//
// Reads go through a read buffer, small writes collect in a write buffer
// until Flush (or until they no longer fit). Over a socket handle, SendFile
// uses sendfile(2) and RecvFile receives straight into a memory mapping of
// the target file (falling back to a plain copy where mapping fails).
// Waits are cut into 3-second slices; see BufferedIOBase for the status.
#pragma once

#include <memory>

#include "foundation/lumacore/buffered_io_base.h"

namespace Lumacore {

class BufferedIO : public BufferedIOBase {
public:
    static constexpr size_t kBufferSize = 8192;
    static constexpr size_t kMaxSocketChunk = 524288;  // per sendfile / mapped recv
    static constexpr int kDefaultTimeout = 60;

    BufferedIO();
    ~BufferedIO() override;

    // Replaces any held handle by a clone of `handle`, allocates the buffers
    // and clears status and end flags; 0 (-1 without a handle).
    int Attach(IOBase* handle) override;
    // Drops the handle clone and both buffers (unflushed bytes are lost),
    // clears status and end flags.
    void Detach() override;
    // Up to n bytes; fewer only when the stream ended, timed out, was aborted
    // or failed (status tells which).
    ssize_t Read(void* buf, size_t n) override;
    // Bytes accepted (held or written); short when a needed flush failed.
    ssize_t Write(const void* buf, size_t n) override;
    // Writes out the held bytes (then a sync, whose result is ignored):
    // 0, or -1 with the unwritten tail kept.
    int Flush() override;
    int64_t SendFile(File* file, uint64_t offset, uint64_t length) override;
    int64_t RecvFile(File* file, uint64_t offset, uint64_t length) override;
    // Socket handles only: receives straight into a mapping of the file.
    virtual int64_t RecvFileMapped(File* file, uint64_t offset, uint64_t length);

protected:
    // Buffer sizes are chosen by the attaching class.
    int AttachWithBuffers(IOBase* handle, size_t read_size, size_t write_size);
    void FreeBuffers();
    // Writes the held bytes out without the sync of Flush: 0 or -1.
    int WriteOutHeld();
    bool HandleIsSocket() const;
    bool HandleIsFile() const;

    // Read buffer: bytes [read_pos_, read_pos_ + read_avail_) of read_buf_.
    std::unique_ptr<char[]> read_buf_;
    size_t read_size_ = 0;
    size_t read_pos_ = 0;
    size_t read_avail_ = 0;
    // Write buffer: its first write_held_ bytes wait to be written.
    std::unique_ptr<char[]> write_buf_;
    size_t write_size_ = 0;
    size_t write_held_ = 0;

private:
    size_t TakeFromReadBuffer(char* out, size_t n);
    int64_t SendFileOverSocket(File* file, uint64_t offset, uint64_t length);
    int64_t RecvFileOverSocket(File* file, uint64_t offset, uint64_t length);
    // Writes the read buffer's first n bytes to the file at offset: the
    // count written (short with the status set on a write error).
    uint64_t SpillReadBuffer(File* file, uint64_t offset, size_t n);
};

}  // namespace Lumacore
