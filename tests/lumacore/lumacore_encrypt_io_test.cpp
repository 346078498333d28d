/*
 * Checks AES-256-CBC encryption through EncryptIO against the openssl command line, in both
 * directions. The fixture's Encrypt and Decrypt helpers take an EncryptIO through SetKey, Attach,
 * a run of Write or Read calls and Detach, with FinishWrite completing the encrypting side. Files
 * in a scratch directory carry the data between the helpers, openssl and the comparisons. Further
 * tests cover damaged input, failing and partial reads, and calls made without a key or handle.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "foundation/lumacore/encrypt_io.h"
#include "loopback.h"
#include "support/scratch_root.h"

using namespace Lumacore;

namespace {

const std::string kIv = "40718265";
// The IV in the form openssl wants: the eight characters as hex ('4' is 34), then eight zero bytes
// to fill the 16-byte block. A match with openssl therefore also shows that EncryptIO fills a
// short IV with zeros.
const std::string kIvHex = "34303731383236350000000000000000";

// Gives openssl the 32-byte key as 64 hex digits, cut or zero-filled to that length: "ab" becomes
// 6162 followed by 60 zeros.
std::string KeyHex(const std::string& key)
{
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < 32; ++i) {
        unsigned char c = i < key.size() ? static_cast<unsigned char>(key[i]) : 0;
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

struct Cipher : ::testing::Test {
    ScratchRoot root;
    std::string Path(const std::string& name) { return root.path() + "/" + name; }

    // A raw key given with -K skips password derivation and the salt header, so the output is bare
    // ciphertext that can be compared byte for byte. Returns 0 on success; the paths must not
    // contain a single quote.
    int OpenSsl(const std::string& key, bool decrypt, const std::string& in, const std::string& out)
    {
        return RunCommand("openssl enc -aes-256-cbc " + std::string(decrypt ? "-d" : "-e") + " -K " + KeyHex(key) +
                   " -iv " + kIvHex + " -in '" + in + "' -out '" + out + "' 2>/dev/null");
    }

    // Encrypts `plain` into `dst` through EncryptIO, writing `step` bytes per call.
    void Encrypt(EncryptIO& io, const std::string& key, const std::string& plain, const std::string& dst,
                 size_t step)
    {
        int fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        File file(fd);
        ASSERT_EQ(io.SetKey(key, kIv), 0);
        ASSERT_EQ(io.Attach(&file), 0);
        for (size_t i = 0; i < plain.size(); i += step) {
            size_t n = std::min(step, plain.size() - i);
            ASSERT_EQ(io.Write(plain.data() + i, n), static_cast<ssize_t>(n));
        }
        if (plain.empty()) {
            EXPECT_EQ(io.Write("", 0), 0);
        }
        // FinishWrite adds the padded last block, so it has to come before the descriptor is
        // closed and the file is read.
        ASSERT_EQ(io.FinishWrite(), 0);
        EXPECT_EQ(io.GetStatus(), kStatusOk);
        io.Detach();
        ::close(fd);
    }

    // Decrypts `src` as the file-decryption step does: 16 KiB reads from
    // EncryptIO into a BufferedIO on the target. Returns the reading status.
    int Decrypt(EncryptIO& io, const std::string& key, const std::string& src, std::string* plain)
    {
        int in = ::open(src.c_str(), O_RDONLY);
        int out = ::open(Path("plain.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        File in_file(in), out_file(out);
        BufferedIO writer;
        EXPECT_EQ(io.SetKey(key, kIv), 0);
        EXPECT_EQ(io.Attach(&in_file), 0);
        EXPECT_EQ(writer.Attach(&out_file), 0);
        char buf[16384];
        // The guard bounds the loop should Read keep returning data. End of data and failure both
        // leave through the break, so the status taken below has to tell them apart.
        for (int guard = 0; guard < 100000; ++guard) {
            ssize_t n = io.Read(buf, sizeof buf);
            if (n <= 0) break;
            EXPECT_EQ(writer.Write(buf, static_cast<size_t>(n)), n);
        }
        EXPECT_EQ(writer.Flush(), 0);
        int status = io.GetStatus();
        io.Detach();
        writer.Detach();
        ::close(in);
        ::close(out);
        *plain = ReadFileText(Path("plain.out"));
        return status;
    }
};

TEST_F(Cipher, MatchesOpenSslBothWays)
{
    const std::string key = "share-default-key";
    EncryptIO io;  // one object for every file: each Attach starts afresh
    // Sizes around the 16-byte block edge: 15 gives 16 bytes of ciphertext, while 16 gives 32
    // because full blocks gain a whole block of padding. The last size, written in 1 MiB pieces,
    // ends in a piece of 5 bytes.
    for (size_t size : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(3 * 1048576 + 5)}) {
        SCOPED_TRACE(size);
        const std::string plain = Pattern(size, static_cast<unsigned>(size) + 3);
        WriteFileText(Path("plain"), plain);

        Encrypt(io, key, plain, Path("ours.enc"), 1 << 20);
        ASSERT_EQ(OpenSsl(key, false, Path("plain"), Path("theirs.enc")), 0);
        const std::string ours = ReadFileText(Path("ours.enc"));
        EXPECT_EQ(ours.size(), (size / 16 + 1) * 16);
        EXPECT_TRUE(ours == ReadFileText(Path("theirs.enc")));

        ASSERT_EQ(OpenSsl(key, true, Path("ours.enc"), Path("back")), 0);
        EXPECT_TRUE(ReadFileText(Path("back")) == plain);

        std::string decrypted;
        EXPECT_EQ(Decrypt(io, key, Path("theirs.enc"), &decrypted), kStatusOk);
        EXPECT_TRUE(decrypted == plain);
    }
}

TEST_F(Cipher, PieceSizeDoesNotChangeTheCiphertext)
{
    const std::string plain = Pattern(1000000);
    EncryptIO io;
    Encrypt(io, "k", plain, Path("whole.enc"), plain.size());
    Encrypt(io, "k", plain, Path("bytes.enc"), 1);
    // 4099 is 256 blocks plus 3 bytes, so the pieces start at shifting offsets within a block. The
    // 1000000 bytes are exactly 62500 blocks, hence the 16 extra bytes of padding.
    Encrypt(io, "k", plain, Path("odd.enc"), 4099);
    const std::string whole = ReadFileText(Path("whole.enc"));
    EXPECT_EQ(whole.size(), 1000016u);
    EXPECT_TRUE(whole == ReadFileText(Path("bytes.enc")));
    EXPECT_TRUE(whole == ReadFileText(Path("odd.enc")));
}

TEST_F(Cipher, KeysArePaddedOrCutTo32Bytes)
{
    const std::string plain = Pattern(100);
    WriteFileText(Path("plain"), plain);
    const std::string long_key = std::string(32, 'K') + "ignored tail";
    EncryptIO io;
    Encrypt(io, long_key, plain, Path("long.enc"), 100);
    ASSERT_EQ(OpenSsl(std::string(32, 'K'), false, Path("plain"), Path("theirs.enc")), 0);
    EXPECT_TRUE(ReadFileText(Path("long.enc")) == ReadFileText(Path("theirs.enc")));

    // The explicit length keeps the two NUL bytes, which then equal the zeros that fill up "ab".
    Encrypt(io, std::string("ab\0\0", 4), plain, Path("zeros.enc"), 100);
    Encrypt(io, "ab", plain, Path("short.enc"), 100);
    EXPECT_TRUE(ReadFileText(Path("zeros.enc")) == ReadFileText(Path("short.enc")));
}

TEST_F(Cipher, BrokenCiphertextIsAFailure)
{
    const std::string plain = Pattern(5000);
    WriteFileText(Path("plain"), plain);
    ASSERT_EQ(OpenSsl("right", false, Path("plain"), Path("good.enc")), 0);
    const std::string good = ReadFileText(Path("good.enc"));
    EncryptIO io;
    std::string out;

    // CBC has no check value of its own; a wrong key shows in the padding of the last block.
    EXPECT_EQ(Decrypt(io, "wrong", Path("good.enc"), &out), kStatusIoError);

    // 5000 bytes encrypt to 5008, and 5007 is no whole number of blocks.
    WriteFileText(Path("odd.enc"), good.substr(0, good.size() - 1));
    EXPECT_EQ(Decrypt(io, "right", Path("odd.enc"), &out), kStatusIoError);

    // The remaining 4992 bytes are whole blocks, but the last one now holds data where padding is
    // expected.
    WriteFileText(Path("short.enc"), good.substr(0, good.size() - 16));
    EXPECT_EQ(Decrypt(io, "right", Path("short.enc"), &out), kStatusIoError);

    // A file of no bytes counts as empty data, although encrypting empty data yields 16 bytes.
    WriteFileText(Path("empty.enc"), "");
    EXPECT_EQ(Decrypt(io, "right", Path("empty.enc"), &out), kStatusOk);
    EXPECT_EQ(out, "");

    // The same object still decrypts a sound file afterwards.
    EXPECT_EQ(Decrypt(io, "right", Path("good.enc"), &out), kStatusOk);
    EXPECT_TRUE(out == plain);
}

TEST_F(Cipher, ReadErrorEndsTheRead)
{
    int fd = ::open(Path("write-only").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    File file(fd);
    EncryptIO io;
    ASSERT_EQ(io.SetKey("k", kIv), 0);
    ASSERT_EQ(io.Attach(&file), 0);
    char buf[100];
    // The descriptor is write-only, so the underlying read fails. Read still returns 0, as at the
    // end of data, and the status carries the error.
    EXPECT_EQ(io.Read(buf, sizeof buf), 0);
    EXPECT_EQ(io.GetStatus(), kStatusIoError);
    ::close(fd);
}

TEST_F(Cipher, ReadsReturnWhatRemains)
{
    const std::string plain = Pattern(40000);
    EncryptIO io;
    Encrypt(io, "k", plain, Path("p.enc"), plain.size());
    int fd = ::open(Path("p.enc").c_str(), O_RDONLY);
    File file(fd);
    ASSERT_EQ(io.SetKey("k", kIv), 0);
    ASSERT_EQ(io.Attach(&file), 0);
    std::string got(50000, '\0');
    // This read stops inside a block, so the rest of the decrypted bytes must be kept for the next
    // call. After 7 and 30000 bytes, 9993 remain, and a larger request returns just those.
    ASSERT_EQ(io.Read(&got[0], 7), 7);
    ASSERT_EQ(io.Read(&got[7], 30000), 30000);
    EXPECT_EQ(io.Read(&got[30007], 20000), 40000 - 30007);
    EXPECT_EQ(io.Read(&got[0], 10), 0);
    got.resize(40000);
    EXPECT_TRUE(got == plain);
    EXPECT_EQ(io.GetStatus(), kStatusOk);
    ::close(fd);
}

TEST_F(Cipher, RefusesWithoutKeyOrHandle)
{
    EncryptIO io;
    char buf[4];
    EXPECT_EQ(io.Read(buf, 4), -1);
    EXPECT_EQ(io.Write("abcd", 4), -1);
    EXPECT_EQ(io.FinishWrite(), -1);
    int fd = ::open(Path("x").c_str(), O_WRONLY | O_CREAT, 0644);
    File file(fd);
    ASSERT_EQ(io.Attach(&file), 0);
    EXPECT_EQ(io.Write("abcd", 4), -1);
    ASSERT_EQ(io.SetKey("k", kIv), 0);
    EXPECT_EQ(io.Write("abcd", 4), 4);
    EXPECT_EQ(io.FinishWrite(), 0);
    // A second FinishWrite succeeds without adding a block: the file stays at 16 bytes, 4 of data
    // and 12 of padding.
    EXPECT_EQ(io.FinishWrite(), 0);
    EXPECT_EQ(io.Write("abcd", 4), -1);
    ::close(fd);
    EXPECT_EQ(ReadFileText(Path("x")).size(), 16u);
}

}  // namespace
