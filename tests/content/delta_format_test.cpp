// Checksums, command encodings and the command reader of the delta format.
#include "content/delta/buffered_fd.h"
#include "content/delta/md4.h"
#include "content/delta/patch_command.h"
#include "content/delta/rsync_format.h"
#include "content/delta/xio.h"
#include "content_test_files.h"
#include "support/scratch_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Writes the high half of each byte first, in lowercase, so digests compare as text with the
// vectors and a failed check prints them readably.
std::string Hex(const uint8_t* p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

TEST(Md4, MatchesTheReferenceVectors)
{
    // The lengths also exercise the padding, which needs one byte and an 8-byte length in the last
    // 64-byte block. The 62-character text leaves no room for these, so its padding runs into a
    // second block.
    const std::pair<std::string, std::string> vectors[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "043f8582f241db351ce627e153e7f0e4"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (const auto& [text, hex] : vectors) {
        uint8_t out[16];
        Md4::Digest(text.data(), text.size(), out);
        EXPECT_EQ(Hex(out, 16), hex) << '"' << text << '"';
    }
}

TEST(Md4, PiecewiseUpdatesEqualOneShot)
{
    Bytes data = RandomBytes(5000, 11);
    uint8_t whole[16], pieces[16];
    Md4::Digest(data.data(), data.size(), whole);
    Md4 md;
    size_t at = 0;
    // The steps hit the block buffer in different states. 1 and 63 complete one block, 64 passes a
    // full one, 65 leaves one byte behind, 0 must change nothing, and 127 joins that one byte to
    // make two full blocks. The steps add up to 1488 bytes, and the last Update feeds the
    // remaining 3512.
    for (size_t step : {1, 63, 64, 65, 0, 127, 1000, 55, 56, 57}) {
        md.Update(data.data() + at, step);
        at += step;
    }
    md.Update(data.data() + at, data.size() - at);
    md.Final(pieces);
    EXPECT_EQ(Hex(whole, 16), Hex(pieces, 16));
}

TEST(Md4, SideBySideDigestsEqualSingleOnes)
{
    Bytes data = RandomBytes(40000, 12);
    // 55 and 119 are the longest messages whose padding still fits their last block; 56 and 120
    // need one block more.
    for (size_t n : {0, 1, 55, 56, 63, 64, 65, 119, 120, 1000, 2047, 2048}) {
        for (size_t count : {1, 2, 7, 8, 9, 17}) {
            std::vector<const uint8_t*> messages;
            // Odd spacing plus n % 7 puts the messages at unaligned addresses. The furthest one
            // ends below 36000, inside the 40000 bytes.
            for (size_t i = 0; i < count; ++i)
                messages.push_back(data.data() + i * 2111 + n % 7);
            std::vector<uint8_t[16]> side(count);
            Md4::DigestSameLength(messages.data(), count, n, side.data());
            for (size_t i = 0; i < count; ++i) {
                uint8_t single[16];
                Md4::Digest(messages[i], n, single);
                ASSERT_EQ(Hex(side[i], 16), Hex(single, 16)) << "length " << n << " message " << i << "/" << count;
            }
        }
    }
}

TEST(WeakSum, KnownValuesAndRollingAgreesWithDirect)
{
    uint8_t zero = 0;
    // Each byte counts as its value plus 31. The plain sum sits in the low 16 bits and the
    // position-weighted sum in the high 16, so a single zero byte gives 31 in both. In the
    // two-byte case below that makes 65 low and 97 high.
    EXPECT_EQ(WeakSum(&zero, 1), (31u << 16) + 31u);
    EXPECT_EQ(WeakSum(nullptr, 0), 0u);
    uint8_t ab[2] = {1, 2};  // s1 = 32 + 33, s2 = 2*32 + 1*33
    EXPECT_EQ(WeakSum(ab, 2), (97u << 16) + 65u);

    Bytes data = RandomBytes(6000, 5);
    for (size_t window : {1, 7, 15, 16, 17, 33, 2048}) {
        RollingSum sum;
        sum.Init(data.data(), window);
        // The loop stops while data[pos + window], the byte that enters the window, still exists.
        // Rotate must be given the leaving byte first and the entering one second.
        for (size_t pos = 0; pos + window < data.size(); ++pos) {
            ASSERT_EQ(sum.Digest(), WeakSum(data.data() + pos, window)) << window << " at " << pos;
            sum.Rotate(data[pos], data[pos + window]);
        }
    }
}

TEST(CommandEncoding, SmallestLiteralForms)
{
    // Lengths 1 to 64 are the command byte itself. Longer ones use 0x41 to 0x44, followed by the
    // length in 1, 2, 4 or 8 bytes with the highest byte first, so 65 becomes 0x41 0x41.
    const std::pair<uint64_t, std::vector<uint8_t>> cases[] = {
        {1, {0x01}},
        {64, {0x40}},
        {65, {0x41, 0x41}},
        {255, {0x41, 0xFF}},
        {256, {0x42, 0x01, 0x00}},
        {65535, {0x42, 0xFF, 0xFF}},
        {65536, {0x43, 0x00, 0x01, 0x00, 0x00}},
        {1ull << 32, {0x44, 0, 0, 0, 1, 0, 0, 0, 0}},
    };
    for (const auto& [length, expect] : cases) {
        uint8_t out[kMaxCommandHeader];
        size_t n = EncodeLiteralHeader(out, length);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), expect) << length;
    }
}

TEST(CommandEncoding, SmallestCopyFormsAndTable)
{
    // The command byte is 0x45 + 4 * offset width index + length width index, where indexes 0 to 3
    // mean 1, 2, 4 and 8 bytes. Offset 70000 needs 4 bytes (index 2) and length 5 needs one (index
    // 0), which gives 0x45 + 8 = 0x4D.
    struct Case {
        uint64_t offset, length;
        std::vector<uint8_t> expect;
    } cases[] = {
        {16, 32, {0x45, 0x10, 0x20}},
        {256, 16, {0x49, 0x01, 0x00, 0x10}},
        {0, 256, {0x46, 0x00, 0x01, 0x00}},
        {70000, 5, {0x4D, 0x00, 0x01, 0x11, 0x70, 0x05}},
        {1ull << 32, 1ull << 32, {0x54, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        uint8_t out[kMaxCommandHeader];
        size_t n = EncodeCopyCommand(out, c.offset, c.length);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.expect) << c.offset << "," << c.length;
        const CommandInfo& info = LookupCommand(out[0]);
        EXPECT_EQ(info.kind, kCommandCopy);
        // The table must agree with the encoder: one command byte plus both parameter widths is
        // the whole command.
        EXPECT_EQ(1u + info.width1 + info.width2, n);
    }
    EXPECT_EQ(LookupCommand(0x00).kind, kCommandEnd);
    EXPECT_EQ(LookupCommand(0x40).immediate, 64);
    EXPECT_EQ(LookupCommand(0x44).width1, 8);
    // 0x50 is 0x45 + 11, and 11 = 4 * 2 + 3, hence a 4-byte offset and an 8-byte length.
    EXPECT_EQ(LookupCommand(0x50).width1, 4);
    EXPECT_EQ(LookupCommand(0x50).width2, 8);
    EXPECT_EQ(LookupCommand(0x55).kind, kCommandReserved);
    EXPECT_EQ(LookupCommand(0xFF).kind, kCommandReserved);
}

// Reads every command of a delta body (the bytes after the magic).
struct Reading {
    std::vector<PatchCommand> commands;
    // Result of the last ReadPatchCommand call: 1 means a command was read, 0 the end command, and
    // a negative value a failure. ReadAll stores -99 when a literal's data cannot be read, which
    // keeps that apart from the reader's own codes.
    int last = 0;
    std::string log;
};

Reading ReadAll(const Bytes& body)
{
    ScratchRoot root;
    const std::string path = root.path() + "/delta";
    WriteBytes(path, body);
    int fd = -1;
    EXPECT_EQ(fd_open_read(path, fd), 0);
    BufferedFd in;
    in.Bind(fd, 0);
    Reading r;
    // The file written here starts directly with the first command, but positions count from the
    // start of a full delta, so the four magic bytes are added in advance.
    uint64_t position = 4;
    testing::internal::CaptureStderr();
    // The bound stops the test from looping for ever if the reader kept returning 1.
    for (int i = 0; i < 100; ++i) {
        PatchCommand cmd;
        r.last = ReadPatchCommand(in, position, cmd);
        if (r.last != 1)
            break;
        r.commands.push_back(cmd);
        // ReadPatchCommand stops right before a literal's data. Unless the caller consumes it and
        // moves position on by the same length, the data would be decoded as commands.
        if (cmd.literal) {  // skip the literal's data
            Bytes skip(cmd.length);
            if (fd_bio_read(in, skip.data(), skip.size()) != 0) {
                r.last = -99;
                break;
            }
            position += cmd.length;
        }
    }
    r.log = testing::internal::GetCapturedStderr();
    in.Release();
    fd_close(fd);
    return r;
}

TEST(ReadPatchCommand, DecodesEveryKind)
{
    // With the magic at 0 to 3, the byte 0x03 sits at 4 and its data at 5 to 7. 0x41 and its
    // length take 8 and 9, so the second literal's data starts at 10. For copies, position is the
    // offset in the basis instead: 0x0100 is 256.
    Reading r = ReadAll({0x03, 'a', 'b', 'c', 0x41, 0x05, 1, 2, 3, 4, 5, 0x45, 0x10, 0x20, 0x4A, 0x01,
                         0x00, 0x00, 0x10, 0x00});
    ASSERT_EQ(r.last, 0) << r.log;
    ASSERT_EQ(r.commands.size(), 4u);
    EXPECT_EQ(r.commands[0].literal, 1);
    EXPECT_EQ(r.commands[0].length, 3u);
    EXPECT_EQ(r.commands[0].position, 5u);  // data follows the command byte
    EXPECT_EQ(r.commands[1].literal, 1);
    EXPECT_EQ(r.commands[1].length, 5u);
    EXPECT_EQ(r.commands[1].position, 10u);
    EXPECT_EQ(r.commands[2].literal, 0);
    EXPECT_EQ(r.commands[2].position, 16u);
    EXPECT_EQ(r.commands[2].length, 32u);
    EXPECT_EQ(r.commands[3].position, 256u);
    EXPECT_EQ(r.commands[3].length, 16u);
}

TEST(ReadPatchCommand, RefusesReservedBytesAndEarlyEnds)
{
    // Reserved command bytes give -5 and input that ends too early gives -2. The message names the
    // parameter that was cut: in the 0x4A case the offset 0x0100 is complete, and only one of the
    // two length bytes is there.
    struct Case {
        Bytes body;
        int result;
        std::string message;
    } cases[] = {
        {{0x55}, -5, "unexpected kind: 85"},
        {{0xFF}, -5, "unexpected kind: 255"},
        {{}, -2, "expect command byte"},
        {{0x49, 0x01}, -2, "expect parameter 1 with 2 bytes"},
        {{0x4A, 0x01, 0x00, 0x00}, -2, "expect parameter 2 with 2 bytes"},
        {{0x44, 0, 0, 0}, -2, "expect parameter 1 with 8 bytes"},
    };
    for (const Case& c : cases) {
        Reading r = ReadAll(c.body);
        EXPECT_EQ(r.last, c.result) << c.message;
        EXPECT_NE(r.log.find("api ("), std::string::npos) << r.log;
        EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
    }
}

}  // namespace
