/*
 * Brings one source to several targets in one of two ways chosen by `clone_`: targets become
 * outputs fed by the stream, or each is cloned before the source is streamed. Results pass through
 * Finish in both cases.
 */
#include "content/delta/shadow_copy_file_reader.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The btrfs clone request (also known to other copy-on-write file systems).
constexpr unsigned long kCloneRequest = 0x40049409;

int CloneFile(const std::string& source, const std::string& target)
{
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int rc = -1;
    if (out >= 0) {
        // The request goes to the target's descriptor and takes the source's as its argument;
        // swapping them would overwrite the source.
        rc = ioctl(out, kCloneRequest, in) == 0 ? 0 : -1;
        if (close(out) != 0)
            rc = -1;
    }
    close(in);
    return rc;
}

}  // namespace

int ShadowCopyFileReader::CloneTargets()
{
    for (const std::string& target : targets_) {
        // Checked before each target, so an abort takes effect between two clones.
        if (Aborted())
            return -4;
        if (CloneFile(source_, target) != 0) {
            fprintf(stderr, "api (%d): Fail to clone file descriptor from '%s' to '%s'\n", __LINE__,
                    source_.c_str(), target.c_str());
            return -2;
        }
    }
    return 0;
}

int ShadowCopyFileReader::Run()
{
    bytes_read_ = 0;
    if (source_.empty())
        return -1;
    if (!targets_.empty() && clone_ == 0) {
        // Targets are registered before Start; in clone mode they are left out, or streaming would
        // write them as well.
        for (const std::string& target : targets_)
            AddOutput(target);
    }
    int rc = Start();
    if (rc == 0 && !targets_.empty() && clone_ != 0)
        rc = CloneTargets();
    if (rc == 0)
        rc = StreamFile(source_, bytes_read_);
    return Finish(rc);
}
