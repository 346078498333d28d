/*
 * Sends a code byte and a path to the index daemon over a fresh socket connection and stops at the
 * first step that fails. The four wrappers at the end differ only in the code they hand to
 * NotifyIndexer.
 */
#include "content/index_notice.h"

#include "foundation/channel.h"
#include "foundation/system_root.h"

namespace {

// What every sender of a notice asks of the channel's buffer.
constexpr int kChannelBufferHint = 81920;

}  // namespace

std::string IndexSocketPath()
{
    return SystemPath("/tmp/vesk-index-socket");
}

int NotifyIndexer(char code, const std::string& path)
{
    Channel channel(kChannelBufferHint);
    int rc = channel.Connect(IndexSocketPath().c_str());
    if (rc < 0)
        return rc;
    rc = channel.WriteUInt8(static_cast<uint8_t>(code));
    if (rc >= 0)
        rc = channel.Write(path.data(), path.size());
    // Flushed here so that a failed send still shows in rc.
    if (rc >= 0)
        rc = channel.Flush(0);
    // Non-negative step results become 0, leaving callers with 0 or a negative code.
    return rc < 0 ? rc : 0;
}

int NotifyIndexAdd(const std::string& path)
{
    return NotifyIndexer(kIndexAdded, path);
}

int NotifyIndexAddTree(const std::string& path)
{
    return NotifyIndexer(kIndexTreeAdded, path);
}

int NotifyIndexDelete(const std::string& path)
{
    return NotifyIndexer(kIndexDeleted, path);
}

int NotifyIndexDeleteTree(const std::string& path)
{
    return NotifyIndexer(kIndexTreeDeleted, path);
}
