/*
 * Turns a new file, fed in pieces, into a delta against a signature: blocks the signature knows
 * become copy commands, the rest literals. Start comes first, then Feed for each piece, then
 * Finish. Feed leaves its commands with an output write that may still be running, so the next
 * Feed or Finish waits before touching commands_. The unscanned tail in pending_ and the open copy
 * run carry over between calls, so a match may span two pieces.
 */
#include "content/delta/delta_encoder.h"

#include "content/delta/md4.h"
#include "content/delta/rsync_format.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

DeltaEncoder::DeltaEncoder(const std::string& delta_path, const std::string& signature_path)
    : signature_path_(signature_path), output_(delta_path)
{
}

DeltaEncoder::~DeltaEncoder()
{
    // The write in flight reads from commands_, which member destruction
    // would free before output_'s own destructor waits: wait here first.
    output_.Close();
}

int DeltaEncoder::Start()
{
    try {
        commands_.reserve(500);
        pending_.reserve(500);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (signature_.Load(signature_path_) != 0)
        return -1;
    if (output_.Open() != 0)
        return -1;
    uint8_t magic[4];
    PutBigEndian32(magic, kDeltaMagic);
    return output_.WriteNow(magic, sizeof magic);
}

// Adjoining blocks share one command: a run of 3 blocks from block 2, at 2048 bytes each, copies
// 6144 bytes from offset 4096.
void DeltaEncoder::EmitCopy()
{
    if (run_count_ == 0)
        return;
    const uint64_t length = signature_.BlockLength();
    uint8_t header[kMaxCommandHeader];
    size_t n = EncodeCopyCommand(header, run_block_ * length, run_count_ * length);
    commands_.insert(commands_.end(), header, header + n);
    run_count_ = 0;
}

void DeltaEncoder::EmitLiteral(const uint8_t* data, size_t n)
{
    if (n == 0)
        return;
    uint8_t header[kMaxCommandHeader];
    size_t h = EncodeLiteralHeader(header, n);
    commands_.insert(commands_.end(), header, header + h);
    commands_.insert(commands_.end(), data, data + n);
}

int DeltaEncoder::Feed(const void* data, size_t n)
{
    // The previous write still reads commands_; appending now could move its storage.
    if (Wait() != 0)
        return -1;
    const size_t L = signature_.BlockLength();
    try {
        pending_.insert(pending_.end(), static_cast<const uint8_t*>(data),
                        static_cast<const uint8_t*>(data) + n);
        const uint8_t* buf = pending_.data();
        const size_t size = pending_.size();
        size_t pos = 0;          // window start
        size_t literal = 0;      // start of the bytes not yet emitted
        bool rolled = false;     // `sum` describes the window at pos
        RollingSum sum;
        // Bytes from literal to pos are scanned but unmatched. While a copy run is open the two
        // are equal, so no literal can be pending behind the run.
        while (size - pos >= L) {
            if (run_count_ != 0) {
                // Extend the run: the windows ahead whose weak sums match
                // the next blocks get their strong sums side by side.
                const uint64_t next = run_block_ + run_count_;
                const uint8_t* windows[Md4::kLanes];
                size_t ahead = 0;
                // The size test comes before the window is read and the block count test before
                // WeakOf, so neither reaches past its end.
                while (ahead < Md4::kLanes && size - (pos + ahead * L) >= L &&
                       next + ahead < signature_.BlockCount() &&
                       WeakSum(buf + pos + ahead * L, L) == signature_.WeakOf(next + ahead)) {
                    windows[ahead] = buf + pos + ahead * L;
                    ++ahead;
                }
                size_t matched = 0;
                if (ahead > 0) {
                    uint8_t strong[Md4::kLanes][Md4::kDigestSize];
                    Md4::DigestSameLength(windows, ahead, L, strong);
                    // Stops at the first mismatch, since a run must be contiguous: if windows 0, 1
                    // and 3 match, only 2 blocks are added.
                    while (matched < ahead && memcmp(strong[matched], signature_.StrongOf(next + matched),
                                                     signature_.StrongLength()) == 0)
                        ++matched;
                }
                if (matched > 0) {
                    run_count_ += matched;
                    pos += matched * L;
                    literal = pos;
                    rolled = false;
                    continue;
                }
                // The run has ended and must be emitted before any later literal, as commands
                // follow the order of the new file.
                EmitCopy();
            }
            // After a jump of whole blocks the sum no longer fits the window and is computed
            // afresh; single steps just rotate it.
            if (!rolled) {
                sum.Init(buf + pos, L);
                rolled = true;
            }
            const uint32_t weak = sum.Digest();
            int64_t block = signature_.FindBlock(weak, buf + pos, L);
            if (block >= 0) {
                EmitLiteral(buf + literal, pos - literal);
                run_block_ = static_cast<uint64_t>(block);
                run_count_ = 1;
                pos += L;
                literal = pos;
                rolled = false;
                continue;
            }
            // Rotating needs the byte after the window. The last window has none, but the loop
            // then ends and the stale sum is never used.
            if (size - pos > L)
                sum.Rotate(buf[pos], buf[pos + L]);
            ++pos;
        }
        // Fewer than a block's bytes stay behind for the next piece. With 2048-byte blocks and
        // 5000 unmatched bytes, pos ends at 2953: that many go out as a literal and 2047 remain.
        EmitLiteral(buf + literal, pos - literal);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // A piece that only lengthened the copy run, or was too short to scan, yields no command yet.
    if (commands_.empty())
        return 0;
    if (output_.Write(commands_.data(), commands_.size()) != 0)
        return -1;
    writing_ = true;
    return 0;
}

int DeltaEncoder::Wait()
{
    if (!writing_)
        return 0;
    writing_ = false;
    int rc = output_.Wait();
    // Cleared only once the write is over, even a failed one.
    commands_.clear();
    return rc;
}

int DeltaEncoder::Finish()
{
    int rc = Wait();
    if (rc == 0) {
        try {
            // The open run covers bytes before the tail in pending_, so it goes first.
            EmitCopy();
            EmitLiteral(pending_.data(), pending_.size());
            commands_.push_back(0);  // end command
        } catch (const std::bad_alloc&) {
            rc = -1;
        }
    }
    if (rc == 0 && output_.WriteNow(commands_.data(), commands_.size()) != 0) {
        int err = errno;
        fprintf(stderr, "api (%d): fd_write: %s (%d)\n", __LINE__, strerror(err), err);
        rc = -1;
    }
    commands_.clear();
    pending_.clear();
    // Closes after an earlier failure as well, without losing that failure's -1.
    if (output_.Close() != 0)
        rc = -1;
    return rc;
}
