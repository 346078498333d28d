/*
 * Decodes one delta command per call: the table entry of the command byte tells how many
 * big-endian parameter bytes follow. The caller keeps `position` and must consume a literal's data
 * before the next call, because the next byte read is taken as a command.
 */
#include "content/delta/patch_command.h"

#include "content/delta/rsync_format.h"

#include <cstdio>

namespace {

int ReadParameter(BufferedFd& delta, unsigned width, uint64_t& value)
{
    // The command table uses widths of at most 8, so this holds any parameter.
    uint8_t bytes[8];
    if (fd_bio_read(delta, bytes, width) != 0)
        return -1;
    value = 0;
    for (unsigned i = 0; i < width; ++i)
        value = (value << 8) | bytes[i];
    return 0;
}

}  // namespace

int ReadPatchCommand(BufferedFd& delta, uint64_t& position, PatchCommand& out)
{
    uint8_t byte;
    if (fd_bio_read(delta, &byte, 1) != 0) {
        fprintf(stderr, "api (%d): expect command byte\n", __LINE__);
        return -2;
    }
    position += 1;
    const CommandInfo& info = LookupCommand(byte);
    uint64_t param1 = 0;
    uint64_t param2 = 0;
    if (info.width1 != 0) {
        if (ReadParameter(delta, info.width1, param1) != 0) {
            fprintf(stderr, "api (%d): expect parameter 1 with %u bytes\n", __LINE__, unsigned{info.width1});
            return -2;
        }
        position += info.width1;
    }
    if (info.width2 != 0) {
        if (ReadParameter(delta, info.width2, param2) != 0) {
            fprintf(stderr, "api (%d): expect parameter 2 with %u bytes\n", __LINE__, unsigned{info.width2});
            return -2;
        }
        position += info.width2;
    }
    switch (info.kind) {
    case kCommandEnd:
        return 0;
    case kCommandCopy:
        // Bytes 49 01 00 20 (hex) give a 2-byte offset 256 and a 1-byte length 32, and position
        // grows by 4.
        out = {param1, param2, 0};
        return 1;
    case kCommandLiteral:
        // The header is already counted, so position is where the data starts. Byte 0x05 carries
        // its length 5 itself; 0x41 takes it from param1.
        out = {position, info.immediate != 0 ? info.immediate : param1, 1};
        return 1;
    default:
        fprintf(stderr, "api (%d): unexpected kind: %u\n", __LINE__, unsigned{byte});
        return -5;
    }
}
