// PStream: writes one PObject onto a Channel in the tagged stream format, or
// reads one back. Every message to and from the package's daemons is one
// such value; nothing frames a message but its own tags.
//
// Wire format (every multi-byte number big-endian):
//   00 00                 null
//   01 n <n bytes>        integer (writer: n = 1, 2, 4 or 8, the smallest
//                         that holds it; reader: 0..8)
//   10 <u16 len> <bytes>  string, UTF-8, no terminator
//   30 <u64 len> <bytes>  binary: the raw bytes of a file range
//   41 <values> 40        array
//   42 (<string key> <value>)* 40   map, keys in byte order; a key that
//                         starts with "_" is written without that "_"
//
// Results: 0; -1 the value cannot be written (string of 65536 bytes or
// more, keys that collide once "_" is dropped, nesting deeper than 256
// levels, a binary's file that cannot be opened or is shorter than its
// range) or a received binary has nowhere to go; -2 a channel operation
// failed; -4 no space or quota left for a received binary; -5 protocol
// error (unknown tag, bad null, non-string map key, misplaced end marker,
// integer wider than 8 bytes, nesting deeper than 256 levels); -7 a
// received binary exceeded the file-size limit.
//
// Send checks the whole value (and opens every binary's file) before it
// writes a byte, so a refused value never leaves the peer mid-message.
// A failure during the transfer stops at once; the caller closes the
// connection (nothing resynchronises).
//
// Recv reads INTO the given object: an existing map is merged into, an
// existing array appended to; callers normally pass a fresh null. A key
// that comes twice in one map (after the cut at a NUL) is read into the
// entry of its first copy by the same rules: the later string, integer or
// null replaces it, a later map is merged into it, a later array appended
// to it, a later binary stored over the first one's file. Keys are
// kept as received: one that starts with "_" loses it when sent on (and
// may then sort elsewhere, so a relayed value's bytes can differ). A failed
// read leaves what was read so far. Received strings keep the bytes before
// the first NUL.
//
// Received binaries: a binary whose target record has no path is stored in
// a new file (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0644) with a random name in
// the receive folder set with SetReceiveDir; without a receive folder it
// is refused (-1). A target record that already holds a path (set by the
// caller) receives at its offset into that file (O_NOFOLLOW, never
// truncated first). A receive that ends early leaves the file cut to what
// arrived. Afterwards the record names the stored data: offset 0, length =
// the end position of the bytes written.
//
// DEBUG traces (component "stream", level 7) show the value being moved,
// except anything under a map key that names a secret ("key", "session_id",
// "client_session_id", "sess_id"), which is never printed.
//
// A PStream serves one call at a time; GetProgress may be called from
// another thread during a transfer.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/channel.h"
#include "foundation/pobject.h"
#include "foundation/ustring.h"

class PStream {
public:
    static constexpr uint32_t kMaxDepth = 256;
    static constexpr size_t kMaxStringBytes = 65535;

    // Adds up the bytes of one binary transfer and publishes them to the
    // stream's progress; logs at every 100 MiB.
    class FileTransferProgressReporter : public Channel::ProgressReporter {
    public:
        explicit FileTransferProgressReporter(PStream* stream) : stream_(stream) {}
        void Report(uint64_t bytes) override;
        void SetName(const ustring& name) { name_ = name; }
        void SetTotal(uint64_t total) { total_ = total; }

    private:
        PStream* stream_;
        ustring name_;
        uint64_t total_ = 0;
    };

    PStream() = default;
    PStream(const PStream&) = delete;
    PStream& operator=(const PStream&) = delete;

    // Writes value, then flushes the channel.
    int Send(Channel& channel, const PObject& value);
    // Reads one value into value (see above).
    int Recv(Channel& channel, PObject& value);

    // Folder for received binaries that have no target path. Survives Reset.
    void SetReceiveDir(const ustring& dir) { receive_dir_ = dir; }
    // The key path being moved (keys joined by "."), and the current
    // binary's bytes done and total.
    void GetProgress(ustring& path, uint64_t& done, uint64_t& total);
    static void GetVersion(int& major, int& minor, int& patch)
    {
        major = 1;
        minor = 0;
        patch = 0;
    }
    // Empties the key path and the progress. Send and Recv end with it.
    void Reset();

private:
    class SendPlan;

    int Check(const PObject& value, SendPlan& plan, uint32_t depth);
    int CheckBinary(const PObject::Binary& binary, SendPlan& plan);
    int WriteValue(Channel& channel, const PObject& value, SendPlan& plan);
    int WriteString(Channel& channel, const char* text, size_t length);
    int WriteBinary(Channel& channel, const PObject::Binary& binary, int fd);
    int ReadValue(Channel& channel, uint8_t tag, PObject& target);
    // One byte (a tag or a width); a channel failure gives -2.
    int ReadTag(Channel& channel, uint8_t& tag);
    int ReadString(Channel& channel, ustring& text);
    int ReadBinary(Channel& channel, PObject& target);
    int OpenReceiveFile(PObject::Binary& record);

    int ChannelFailed(int code);
    void PushKey(const ustring& key);
    void PopKey();
    void SetProgress(uint64_t done, uint64_t total);
    void LogErrorStack();
    std::string Indent() const;
    // Trace lines, with the value hidden under a secret's entry.
    void TraceText(const char* text, size_t length);
    void TraceInteger(uint64_t value);
    void TraceLine(const char* text);

    std::vector<ustring> key_path_;
    uint64_t total_ = 0;
    uint64_t done_ = 0;
    std::mutex mutex_;
    uint32_t depth_ = 0;
    uint32_t hidden_ = 0;  // > 0 while moving the value of a secret's entry
    ustring receive_dir_;
};
