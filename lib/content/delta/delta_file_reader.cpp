#include "content/delta/delta_file_reader.h"

#include "content/delta/buffered_fd.h"
#include "content/delta/patch_command.h"
#include "content/delta/reverse_patch.h"
#include "content/delta/rsync_format.h"
#include "content/delta/xio.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kPatchRingSize = 1 << 20;
// Copies of at least a chunk go straight from the basis to the outputs
// (when those are regular files and no option needs the bytes); a shorter
// one rides in the chunk with the literals around it, so the outputs are
// still written a whole chunk at a time (many small writes cost more).
constexpr uint64_t kDirectCopyMin = 1 << 20;

void LogErrno(int line, const char* what)
{
    int err = errno;
    fprintf(stderr, "api (%d): %s: %s (%d)\n", line, what, strerror(err), err);
}

// Open descriptors of one run, closed on every way out.
struct RunFiles {
    int patch = -1;
    int basis = -1;
    BufferedFd patch_in;
    ~RunFiles()
    {
        patch_in.Release();
        fd_close(patch);
        fd_close(basis);
    }
};

}  // namespace

void DeltaFileReader::SetFiles(const std::string& patch_path, const std::string& basis_path)
{
    patch_path_ = patch_path;
    basis_path_ = basis_path;
    patch_fd_ = -1;
    basis_fd_ = -1;
}

void DeltaFileReader::SetFiles(int patch_fd, int basis_fd)
{
    patch_path_ = "fd " + std::to_string(patch_fd);
    basis_path_ = "fd " + std::to_string(basis_fd);
    patch_fd_ = patch_fd;
    basis_fd_ = basis_fd;
}

void DeltaFileReader::SetReversePatchPath(const std::string& path)
{
    reverse_path_ = path;
}

int DeltaFileReader::Run()
{
    if (basis_path_.empty() || patch_path_.empty()) {
        fprintf(stderr, "api (%d): invalid arguments (basis_file = '%s', patch_file = '%s'\n", __LINE__,
                basis_path_.c_str(), patch_path_.c_str());
        return -1;
    }
    int rc = Start();
    if (rc == 0)
        rc = Apply();
    return Finish(rc);
}

int DeltaFileReader::Apply()
{
    RunFiles files;
    if (patch_fd_ >= 0) {
        // Own duplicates share the callers' file positions: the patch is
        // read from its start, the basis is always sought first.
        files.patch = fcntl(patch_fd_, F_DUPFD_CLOEXEC, 0);
        files.basis = fcntl(basis_fd_, F_DUPFD_CLOEXEC, 0);
        if (files.patch < 0 || files.basis < 0 || fd_seek(files.patch, 0) != 0) {
            LogErrno(__LINE__, "dup");
            return -2;
        }
    } else if (fd_open_read(patch_path_, files.patch) != 0 || fd_open_read(basis_path_, files.basis) != 0) {
        LogErrno(__LINE__, "fd_open_read");
        return -2;
    }
    if (files.patch_in.Bind(files.patch, kPatchRingSize) != 0)
        return -2;
    uint8_t word[4];
    errno = 0;  // an early end of the patch sets none
    if (fd_bio_read(files.patch_in, word, 4) != 0) {
        if (errno == 0)
            errno = EIO;
        LogErrno(__LINE__, "fd_bio_read<int>");
        return -2;
    }
    const uint32_t magic = GetBigEndian32(word);
    if (magic != kDeltaMagic) {
        fprintf(stderr, "api (%d): invalid patch file (%x)\n", __LINE__, magic);
        return -5;
    }
    // The chunk collects the output of consecutive commands and is handed on
    // whenever it is full, so small commands cost no extra writes.
    uint8_t* chunk = NextChunk();
    if (chunk == nullptr)
        return -2;
    size_t filled = 0;
    uint64_t patch_pos = 4;
    uint64_t out_pos = 0;  // output bytes produced so far
    ReversePatch reverse;
    const bool want_reverse = !reverse_path_.empty();
    const bool ranges = OutputsTakeRanges(files.basis);
    for (;;) {
        if (Aborted())
            return -4;
        PatchCommand cmd;
        int got = ReadPatchCommand(files.patch_in, patch_pos, cmd);
        if (got < 0)
            return got;
        if (got == 0)
            break;
        if (!cmd.literal) {
            if (want_reverse)
                reverse.AddCopy(cmd.position, cmd.length, out_pos);
            // Also an empty copy seeks: an offset no file can have is refused.
            if (fd_seek(files.basis, cmd.position) != 0) {
                LogErrno(__LINE__, "fd_seek");
                fprintf(stderr, "api (%d): fd_seek: offset = %llu\n", __LINE__,
                        static_cast<unsigned long long>(cmd.position));
                return -2;
            }
            if (ranges && cmd.length >= kDirectCopyMin) {
                // The outputs must have everything before this copy first.
                int rc = filled > 0 ? WriteNow(chunk, filled) : Drain();
                if (rc != 0)
                    return rc;
                filled = 0;
                uint64_t short_by = 0;
                rc = CopyToOutputs(files.basis, cmd.position, cmd.length, short_by);
                if (rc == -2) {
                    if (short_by > 0)
                        errno = EIO;
                    LogErrno(__LINE__, "copy");
                    fprintf(stderr, "api (%d): copy: offset = %llu, length = %llu, missing = %llu\n", __LINE__,
                            static_cast<unsigned long long>(cmd.position),
                            static_cast<unsigned long long>(cmd.length),
                            static_cast<unsigned long long>(short_by));
                }
                if (rc != 0)
                    return rc;
                out_pos += cmd.length;
                chunk = NextChunk();
                if (chunk == nullptr)
                    return -2;
                continue;
            }
        }
        uint64_t remaining = cmd.length;
        while (remaining > 0) {
            if (Aborted())
                return -4;
            size_t room = kChunkSize - filled;
            size_t n = remaining < room ? static_cast<size_t>(remaining) : room;
            if (cmd.literal) {
                errno = 0;
                if (fd_bio_read(files.patch_in, chunk + filled, n) != 0) {
                    if (errno == 0)
                        errno = EIO;
                    LogErrno(__LINE__, "fd_bio_read");
                    fprintf(stderr, "api (%d): fd_bio_read: offset = %llu, length = %u\n", __LINE__,
                            static_cast<unsigned long long>(patch_pos), static_cast<unsigned>(n));
                    return -2;
                }
                patch_pos += n;
            } else {
                long long read = fd_read_full(files.basis, chunk + filled, n);
                if (read != static_cast<long long>(n)) {
                    if (read >= 0)
                        errno = EIO;
                    LogErrno(__LINE__, "fd_read");
                    fprintf(stderr, "api (%d): fd_read: length = %u, return code = %d\n", __LINE__,
                            static_cast<unsigned>(n), static_cast<int>(read));
                    return -2;
                }
            }
            filled += n;
            remaining -= n;
            out_pos += n;
            if (filled == kChunkSize) {
                int rc = ranges ? WriteNow(chunk, filled) : Submit(chunk, filled);
                if (rc != 0)
                    return rc;
                chunk = NextChunk();
                if (chunk == nullptr)
                    return -2;
                filled = 0;
            }
        }
    }
    int rc = filled == 0 ? 0 : ranges ? WriteNow(chunk, filled) : Submit(chunk, filled);
    if (rc == 0)
        rc = Drain();
    if (rc == 0 && want_reverse)
        rc = reverse.Write(reverse_path_, files.basis, NextChunk());
    return rc;
}
