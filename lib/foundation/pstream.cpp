/*
 * Moves one PObject between memory and a Channel as tagged bytes. Sending takes two walks over the
 * value: Check refuses what cannot be written and opens each binary's file into a SendPlan, then
 * WriteValue recurses in the same order and takes the files back from the plan. Receiving is one
 * recursion, ReadValue, driven by the tag byte its caller has already read. Failing branches
 * return without unwinding depth_ or the key path, so Send and Recv log the path first and call
 * Reset last. The mutex covers the path and progress counts, which another thread may read.
 */
#include "foundation/pstream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>

#include "foundation/fd_io.h"
#include "foundation/logger.h"
#include "foundation/tmp_name_gen.h"

namespace {

// Each value starts with one of these bytes. kTagEnd closes the innermost open array or map and
// starts no value, so ReadValue refuses it where a value is due.
enum Tag : uint8_t {
    kTagNull = 0x00,
    kTagInteger = 0x01,
    kTagString = 0x10,
    kTagBinary = 0x30,
    kTagEnd = 0x40,
    kTagArray = 0x41,
    kTagMap = 0x42,
};

constexpr uint64_t kProgressLogStep = 104857600;  // 100 MiB
constexpr uint32_t kMaxIndentLevels = 11;
constexpr int kNameAttempts = 16;

const ustring& Component()
{
    static const ustring name("stream");
    return name;
}

// Slips __LINE__ in as the first argument after the format, so every format used here must begin
// its conversions with a %d for the line.
#define STREAM_LOG(level, fmt, ...) Logger::Log(level, Component(), fmt, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// The key as it goes on the wire: without a leading "_".
std::string_view WireKey(const ustring& key)
{
    // The view points into key's own buffer, so key must outlive it. One underscore goes at most:
    // "_a" gives "a", "__a" gives "_a", and "_" gives an empty key.
    std::string_view text(key.c_str(), key.length());
    if (!text.empty() && text.front() == '_')
        text.remove_prefix(1);
    return text;
}

// Map keys whose values are secrets: a share's key and the session ids
// that let a client in. Their values never reach a trace line.
constexpr std::string_view kSecretKeys[] = {"key", "session_id", "client_session_id", "sess_id"};

bool IsHiddenKey(std::string_view key)
{
    return std::find(std::begin(kSecretKeys), std::end(kSecretKeys), key) != std::end(kSecretKeys);
}

}  // namespace

// The files of a value's binaries, opened by the check before anything is
// written, and handed out in the order the writer meets them.
class PStream::SendPlan {
public:
    SendPlan() = default;
    SendPlan(const SendPlan&) = delete;
    SendPlan& operator=(const SendPlan&) = delete;
    // Closes every file, sent or not, so a refused value or a broken transfer leaks none.
    // WriteBinary must not close the one it gets.
    ~SendPlan()
    {
        for (int fd : fds_)
            close(fd);
    }
    void Add(int fd) { fds_.push_back(fd); }
    // Files are matched to binaries by position alone: Check and WriteValue have to visit the
    // value in the same order. Past the last file it gives -1, which WriteBinary refuses.
    int Next() { return next_ < fds_.size() ? fds_[next_++] : -1; }

private:
    std::vector<int> fds_;
    size_t next_ = 0;
};

void PStream::FileTransferProgressReporter::Report(uint64_t bytes)
{
    bytes_ += bytes;
    stream_->SetProgress(bytes_, total_);
    if (bytes_ % kProgressLogStep == 0)
        Logger::Log(6, Component(), "[INFO] stream(%d): sending %s ... (%llu / %llu)\n", __LINE__, name_.c_str(),
                    static_cast<unsigned long long>(bytes_), static_cast<unsigned long long>(total_));
}

void PStream::GetProgress(ustring& path, uint64_t& done, uint64_t& total)
{
    // One lock for path and counts together, so the caller gets both from the same moment. Keys
    // "a" then "b" give "a.b"; array elements add nothing to the path.
    std::lock_guard<std::mutex> lock(mutex_);
    std::string joined;
    for (const ustring& key : key_path_) {
        if (!joined.empty())
            joined += '.';
        joined += key.c_str();
    }
    path = joined;
    done = done_;
    total = total_;
}

void PStream::Reset()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        key_path_.clear();
        done_ = 0;
        total_ = 0;
    }
    // Outside the lock because only the thread doing the transfer touches these two. A call that
    // failed inside nested containers leaves depth_ raised; without this the next one would start
    // with less nesting allowed.
    depth_ = 0;
    hidden_ = 0;
}

void PStream::SetProgress(uint64_t done, uint64_t total)
{
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = done;
    total_ = total;
}

void PStream::PushKey(const ustring& key)
{
    std::lock_guard<std::mutex> lock(mutex_);
    key_path_.push_back(key);
}

void PStream::PopKey()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!key_path_.empty())
        key_path_.pop_back();
}

// Works because a failing branch returns before its PopKey: the path still leads to the entry that
// broke. Must run before Reset, which empties it.
void PStream::LogErrorStack()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::string joined;
    for (const ustring& key : key_path_) {
        if (!joined.empty())
            joined += '.';
        joined += key.c_str();
    }
    STREAM_LOG(3, "[ERROR] stream(%d): Error stack: %s\n", joined.c_str());
}

int PStream::ChannelFailed(int code)
{
    STREAM_LOG(4, "[WARNING] stream(%d): Channel: %d\n", code);
    return -2;
}

std::string PStream::Indent() const
{
    return std::string(2 * std::min(depth_, kMaxIndentLevels), ' ');
}

void PStream::TraceText(const char* text, size_t length)
{
    if (hidden_)
        Logger::Log(7, Component(), "%s<hidden>\n", Indent().c_str());
    else
        Logger::Log(7, Component(), "%s\"%.*s\"\n", Indent().c_str(), static_cast<int>(length), text);
}

void PStream::TraceInteger(uint64_t value)
{
    if (hidden_)
        Logger::Log(7, Component(), "%s<hidden>\n", Indent().c_str());
    else
        Logger::Log(7, Component(), "%s%llu\n", Indent().c_str(), static_cast<unsigned long long>(value));
}

void PStream::TraceLine(const char* text)
{
    Logger::Log(7, Component(), "%s%s\n", Indent().c_str(), text);
}

// ---- Sending ----

int PStream::Send(Channel& channel, const PObject& value)
{
    SendPlan plan;
    // Runs to the end before the first write: it fills the plan that WriteValue draws from, and on
    // refusal the channel is neither written nor flushed.
    int rc = Check(value, plan, 0);
    if (rc == 0)
        rc = WriteValue(channel, value, plan);
    if (rc == 0) {
        int flushed = channel.Flush(0);
        if (flushed != 0)
            rc = ChannelFailed(flushed);
    }
    if (rc != 0)
        LogErrorStack();
    Reset();
    return rc;
}

// Everything that could make the writer stop half-way through its own
// fault is found here, before the first byte goes out.
int PStream::Check(const PObject& value, SendPlan& plan, uint32_t depth)
{
    switch (value.GetType()) {
    case PObject::Type::Null:
    case PObject::Type::Integer:
        return 0;
    case PObject::Type::String:
        if (value.AsString().length() > kMaxStringBytes) {
            STREAM_LOG(3, "[ERROR] stream(%d): string of %u bytes is too long to send\n",
                       static_cast<unsigned>(value.AsString().length()));
            return -1;
        }
        return 0;
    case PObject::Type::Binary:
        return CheckBinary(value.AsBinary(), plan);
    case PObject::Type::Array:
    case PObject::Type::Map:
        break;
    default:
        return -1;
    }
    // Only containers get here, and depth counts those around this one: the outermost has 0, the
    // 256th has 255 and passes, the 257th is refused. ReadValue applies the same limit.
    if (depth >= kMaxDepth) {
        STREAM_LOG(3, "[ERROR] stream(%d): value nested deeper than %u levels\n", kMaxDepth);
        return -1;
    }
    if (value.IsArray()) {
        for (const PObject& element : value.AsArray()) {
            int rc = Check(element, plan, depth + 1);
            if (rc != 0)
                return rc;
        }
        return 0;
    }
    // Holds views of the keys, not copies. "_a" and "a" both come out as "a"; the second insert
    // fails and the value is refused, since the peer could not tell the two apart.
    std::set<std::string_view> wire_keys;
    for (const auto& [key, entry] : value.AsMap()) {
        PushKey(key);
        std::string_view wire = WireKey(key);
        if (wire.size() > kMaxStringBytes) {
            STREAM_LOG(3, "[ERROR] stream(%d): map key of %u bytes is too long to send\n",
                       static_cast<unsigned>(wire.size()));
            return -1;
        }
        if (!wire_keys.insert(wire).second) {
            STREAM_LOG(3, "[ERROR] stream(%d): map keys collide once '_' is dropped: %s\n", key.c_str());
            return -1;
        }
        int rc = Check(entry, plan, depth + 1);
        if (rc != 0)
            return rc;
        PopKey();
    }
    return 0;
}

int PStream::CheckBinary(const PObject::Binary& binary, SendPlan& plan)
{
    int fd = open(binary.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        STREAM_LOG(3, "[ERROR] stream(%d): open(%s) error\n", binary.path.c_str());
        return -1;
    }
    // Handed over before the checks below, so the plan closes the file even when the range is
    // refused.
    plan.Add(fd);
    struct stat st;
    // The sum may wrap in 64 bits, and a wrapped end is smaller than the offset, which the test
    // catches. Offset 10 with length 5 needs a file of at least 15 bytes.
    uint64_t end = binary.offset + binary.length;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || end < binary.offset ||
        static_cast<uint64_t>(st.st_size) < end) {
        STREAM_LOG(3, "[ERROR] stream(%d): %s does not hold the range %llu+%llu\n", binary.path.c_str(),
                   static_cast<unsigned long long>(binary.offset), static_cast<unsigned long long>(binary.length));
        return -1;
    }
    return 0;
}

int PStream::WriteString(Channel& channel, const char* text, size_t length)
{
    // Check has bounded length to 65535. A length of 65536 would go out as 0 in the two-byte field
    // and the peer would take the text for tags.
    int rc = channel.WriteUInt8(kTagString);
    if (rc == 0)
        rc = channel.WriteUInt16(static_cast<uint16_t>(length));
    if (rc == 0)
        rc = channel.Write(text, length);
    if (rc != 0)
        return ChannelFailed(rc);
    return 0;
}

int PStream::WriteValue(Channel& channel, const PObject& value, SendPlan& plan)
{
    int rc = 0;
    switch (value.GetType()) {
    case PObject::Type::Null:
        rc = channel.WriteUInt8(kTagNull);
        if (rc == 0)
            rc = channel.WriteUInt8(0);
        return rc == 0 ? 0 : ChannelFailed(rc);
    case PObject::Type::Integer: {
        uint64_t number = value.AsUInt64();
        // 255 takes 1 byte, 256 takes 2, 65536 takes 4; zero still takes 1.
        uint8_t width = number < (1ull << 8) ? 1 : number < (1ull << 16) ? 2 : number < (1ull << 32) ? 4 : 8;
        unsigned char bytes[10] = {kTagInteger, width};
        // Most significant byte first. 300 is 0x012C, width 2: the shift is 8 then 0, so 01 02 01
        // 2C goes out, tag and width included.
        for (int i = 0; i < width; ++i)
            bytes[2 + i] = static_cast<unsigned char>(number >> (8 * (width - 1 - i)));
        rc = channel.Write(bytes, 2 + width);
        if (rc != 0)
            return ChannelFailed(rc);
        TraceInteger(number);
        return 0;
    }
    case PObject::Type::String: {
        ustring text = value.AsString();
        rc = WriteString(channel, text.c_str(), text.length());
        if (rc == 0)
            TraceText(text.c_str(), text.length());
        return rc;
    }
    case PObject::Type::Binary:
        return WriteBinary(channel, value.AsBinary(), plan.Next());
    case PObject::Type::Map: {
        rc = channel.WriteUInt8(kTagMap);
        if (rc != 0)
            return ChannelFailed(rc);
        TraceLine("{");
        ++depth_;
        for (const auto& [key, entry] : value.AsMap()) {
            std::string_view wire = WireKey(key);
            rc = WriteString(channel, wire.data(), wire.size());
            if (rc != 0)
                return rc;
            TraceText(wire.data(), wire.size());
            PushKey(key);
            bool hide = IsHiddenKey(wire);
            // A count and not a flag: with a secret key nested below another it goes 1, 2, 1, 0,
            // so the inner entry's end does not uncover the rest of the outer one.
            hidden_ += hide;
            rc = WriteValue(channel, entry, plan);
            hidden_ -= hide;
            if (rc != 0)
                return rc;
            PopKey();
        }
        rc = channel.WriteUInt8(kTagEnd);
        if (rc != 0)
            return ChannelFailed(rc);
        --depth_;
        TraceLine("}");
        return 0;
    }
    case PObject::Type::Array: {
        rc = channel.WriteUInt8(kTagArray);
        if (rc != 0)
            return ChannelFailed(rc);
        TraceLine("[");
        ++depth_;
        for (const PObject& element : value.AsArray()) {
            rc = WriteValue(channel, element, plan);
            if (rc != 0)
                return rc;
        }
        rc = channel.WriteUInt8(kTagEnd);
        if (rc != 0)
            return ChannelFailed(rc);
        --depth_;
        TraceLine("]");
        return 0;
    }
    }
    return -1;
}

int PStream::WriteBinary(Channel& channel, const PObject::Binary& binary, int fd)
{
    if (fd < 0)
        return -1;
    FileTransferProgressReporter reporter(this);
    reporter.SetName(binary.path);
    // Progress is counted as a position in the file, not in the range: offset 100 and length 50
    // start at 100 of 150. Only the length is sent; the peer never learns the offset.
    reporter.SetTotal(binary.offset + binary.length);
    int rc = channel.WriteUInt8(kTagBinary);
    if (rc == 0)
        rc = channel.WriteUInt64(binary.length);
    if (rc != 0)
        return ChannelFailed(rc);
    reporter.Report(binary.offset);
    rc = channel.SendFile(fd, binary.offset, binary.length, &reporter);
    if (rc != 0)
        return ChannelFailed(rc);
    return 0;
}

// ---- Receiving ----

int PStream::Recv(Channel& channel, PObject& value)
{
    uint8_t tag = 0;
    // The tag is read apart from the value because the container loops need to see it first, to
    // tell an end marker from another value.
    int rc = ReadTag(channel, tag);
    if (rc == 0)
        rc = ReadValue(channel, tag, value);
    if (rc != 0)
        LogErrorStack();
    Reset();
    return rc;
}

int PStream::ReadTag(Channel& channel, uint8_t& tag)
{
    int rc = channel.ReadUInt8(tag);
    return rc == 0 ? 0 : ChannelFailed(rc);
}

int PStream::ReadString(Channel& channel, ustring& text)
{
    uint16_t length = 0;
    int rc = channel.ReadUInt16(length);
    if (rc != 0)
        return ChannelFailed(rc);
    std::string bytes(length, '\0');
    // All length bytes are taken off the channel even when a NUL cuts the text short, so the next
    // read starts at the next tag.
    rc = channel.Read(bytes.data(), length);
    if (rc != 0)
        return ChannelFailed(rc);
    text = bytes;  // keeps the bytes before the first NUL
    return 0;
}

int PStream::ReadValue(Channel& channel, uint8_t tag, PObject& target)
{
    int rc = 0;
    switch (tag) {
    case kTagString: {
        ustring text;
        rc = ReadString(channel, text);
        if (rc != 0)
            return rc;
        target = text;
        TraceText(text.c_str(), text.length());
        return 0;
    }
    case kTagInteger: {
        uint8_t width = 0;
        rc = ReadTag(channel, width);  // one byte, like a tag
        if (rc != 0)
            return rc;
        // Tested before the read, since the buffer holds 8 bytes. A width of 0 passes, reads
        // nothing and gives 0.
        if (width > 8) {
            STREAM_LOG(3, "[ERROR] stream(%d): integer of %u bytes does not fit 64 bits\n", width);
            return -5;
        }
        unsigned char bytes[8];
        rc = channel.Read(bytes, width);
        if (rc != 0)
            return ChannelFailed(rc);
        uint64_t number = 0;
        // Undoes WriteValue's order: 01 2C gives 1, then 1 * 256 + 44 = 300.
        for (int i = 0; i < width; ++i)
            number = (number << 8) | bytes[i];
        target = static_cast<unsigned long long>(number);
        TraceInteger(number);
        return 0;
    }
    case kTagMap:
    case kTagArray:
        break;
    case kTagBinary:
        return ReadBinary(channel, target);
    case kTagNull: {
        uint8_t second = 0;
        rc = ReadTag(channel, second);
        if (rc != 0)
            return rc;
        if (second != 0) {
            STREAM_LOG(3, "[ERROR] stream(%d): expect length 0, but we've got %u\n", second);
            return -5;
        }
        target.Clear();
        return 0;
    }
    // An end marker lands here as well, for instance when it follows a map key in place of a
    // value.
    default:
        return -5;
    }

    // Containers. Refuse hostile nesting before it can exhaust the stack.
    if (depth_ >= kMaxDepth) {
        STREAM_LOG(3, "[ERROR] stream(%d): value nested deeper than %u levels\n", kMaxDepth);
        return -5;
    }
    if (tag == kTagMap) {
        // Assigning without this test would wipe the entries the target came with, or those an
        // earlier copy of the key brought.
        if (!target.IsMap())
            target = PObject::MapType();
        TraceLine("{");
        ++depth_;
        // A key that comes again (a peer whose writer drops the leading "_"
        // may send "_a" and "a") is read into the entry its first copy
        // made, like an entry the target held before the call.
        for (;;) {
            uint8_t inner = 0;
            rc = ReadTag(channel, inner);
            if (rc != 0)
                return rc;
            if (inner == kTagEnd)
                break;
            if (inner != kTagString) {
                STREAM_LOG(3, "[ERROR] stream(%d): PStream: expect string, but get tag %u\n", inner);
                return -5;
            }
            ustring key;
            rc = ReadString(channel, key);
            if (rc != 0)
                return rc;
            TraceText(key.c_str(), key.length());
            PushKey(key);
            // The entry exists from here on, before its value arrives, so a read that fails
            // further in leaves the key in the map with whatever had been filled in.
            PObject& entry = target[key];
            rc = ReadTag(channel, inner);
            if (rc != 0)
                return rc;
            bool hide = IsHiddenKey(std::string_view(key.c_str(), key.length()));
            hidden_ += hide;
            rc = ReadValue(channel, inner, entry);
            hidden_ -= hide;
            if (rc != 0)
                return rc;
            PopKey();
        }
        --depth_;
        TraceLine("}");
        return 0;
    }
    PObject::ArrayType& array = target.MutableArray();
    TraceLine("[");
    ++depth_;
    for (;;) {
        uint8_t inner = 0;
        rc = ReadTag(channel, inner);
        if (rc != 0)
            return rc;
        if (inner == kTagEnd)
            break;
        // Read into a local first: finished elements stay in the array when a later one fails, and
        // the unfinished one is dropped.
        PObject element;
        rc = ReadValue(channel, inner, element);
        if (rc != 0)
            return rc;
        array.push_back(std::move(element));
    }
    --depth_;
    TraceLine("]");
    return 0;
}

// A fresh record gets a new file with a random name in the receive
// folder; a record the caller filled in keeps its path and offset.
int PStream::OpenReceiveFile(PObject::Binary& record)
{
    if (!record.path.empty()) {
        STREAM_LOG(7, "[DEBUG] stream(%d): store binary to %s, offset %llu\n", record.path.c_str(),
                   static_cast<unsigned long long>(record.offset));
        // No O_EXCL and no O_TRUNC: a file already there is written into from the record's offset,
        // and the bytes before it stay.
        int fd = open(record.path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            STREAM_LOG(3, "[ERROR] stream(%d): open(%s) error: reason %s(%d)\n", record.path.c_str(),
                       strerror(errno), errno);
        return fd;
    }
    record.offset = 0;
    record.length = 0;
    if (receive_dir_.empty()) {
        STREAM_LOG(3, "[ERROR] stream(%d): no folder set to receive a binary\n");
        return -1;
    }
    // O_EXCL makes the test for a free name and the creation one step. Only EEXIST is worth
    // another name; a missing folder would fail the same way each time.
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        ustring path = TmpNameGen::Instance().GeneratePath(receive_dir_);
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            record.path = path;
            return fd;
        }
        if (errno != EEXIST) {
            STREAM_LOG(3, "[ERROR] stream(%d): open(%s) error: reason %s(%d)\n", path.c_str(), strerror(errno),
                       errno);
            return -1;
        }
    }
    STREAM_LOG(3, "[ERROR] stream(%d): no free file name in %s\n", receive_dir_.c_str());
    return -1;
}

int PStream::ReadBinary(Channel& channel, PObject& target)
{
    PObject::Binary& record = target.MutableBinary();
    uint64_t offset = record.path.empty() ? 0 : record.offset;
    uint64_t received = 0;
    int rc = 0;
    int fd = -1;

    uint64_t count = 0;
    // Read before any file is opened, so a broken channel or an impossible length creates none.
    // The test subtracts because offset + count could wrap: at offset 100 the largest count
    // accepted is UINT64_MAX - 100.
    int channel_rc = channel.ReadUInt64(count);
    if (channel_rc != 0) {
        rc = ChannelFailed(channel_rc);
    } else if (count > UINT64_MAX - offset) {
        STREAM_LOG(3, "[ERROR] stream(%d): binary of %llu bytes at offset %llu is too large\n",
                   static_cast<unsigned long long>(count), static_cast<unsigned long long>(offset));
        rc = -7;
    } else {
        fd = OpenReceiveFile(record);
        if (fd < 0)
            rc = -1;
    }
    ScopedFd closer(fd);
    if (rc == 0 && offset + count != 0) {
        FileTransferProgressReporter reporter(this);
        reporter.SetName(record.path);
        reporter.SetTotal(offset + count);
        reporter.Report(offset);
        channel_rc = channel.RecvFile(fd, offset, count, &reporter, received);
        if (channel_rc != 0) {
            // Never leave the file longer than what really arrived.
            STREAM_LOG(4, "[WARNING] stream(%d): TruncateFile\n");
            if (ftruncate(fd, static_cast<off_t>(offset + received)) != 0) {
                int err = errno;
                STREAM_LOG(3, "[ERROR] stream(%d): truncate: %s (%d)\n", strerror(err), err);
                // A full disk or quota here outranks the channel's own code, so the caller gets
                // -4.
                if (err == ENOSPC || err == EDQUOT)
                    channel_rc = -16;
            }
            STREAM_LOG(4, "[WARNING] stream(%d): Channel: %d\n", channel_rc);
            // -34 becomes -7 and -16 becomes -4; every other channel code is -2.
            rc = channel_rc == -34 ? -7 : channel_rc == -16 ? -4 : -2;
        }
    }
    // Filled in after a failed transfer too: with 40 of 50 bytes stored at offset 100 the record
    // ends up with offset 0 and length 140.
    uint64_t end = offset + received;
    record.offset = 0;
    record.length = end;
    Logger::Log(7, Component(), "%sbinary has been stored at '%s' with length %llu\n", Indent().c_str(),
                record.path.c_str(), static_cast<unsigned long long>(end));
    return rc;
}
