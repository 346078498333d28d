/*
 * Compares the Base64, MD5, string encryption, path and host name helpers with fixed values and
 * with command line tools. The tool checks write bytes to a scratch file, run the tool on it and
 * compare its output with ours, which catches mistakes that an encoder and its own decoder would
 * share. A ScratchRoot must be alive before any encryption call, because the key file is looked up
 * below that root and its absence selects the default key.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "foundation/base64.h"
#include "foundation/md5_hex.h"
#include "foundation/string_crypt.h"
#include "foundation/system_root.h"
#include "foundation/utility.h"
#include "file_test_helpers.h"
#include "support/command_output.h"
#include "support/scratch_root.h"

namespace {

// The fixed seed makes a failing length repeatable. All byte values can occur, NUL included.
std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xff);
    return s;
}

// Base64Encode hands over an array that the caller must release with delete[]. The text is copied
// up to its terminator first.
std::string Encode(const std::string& bytes)
{
    char* e = Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::string s = e;
    delete[] e;
    return s;
}

// Lengths around group boundaries and well past the old 2304-byte cut.
const size_t kLengths[] = {0, 1, 2, 3, 4, 5, 2303, 2304, 2305, 5000};

}  // namespace

TEST(Base64, EncodesKnownValues)
{
    // Three bytes fill a group of four characters; two leave one '=' and a single byte leaves two.
    const std::pair<const char*, const char*> cases[] = {
        {"Man", "TWFu"}, {"Ma", "TWE="}, {"M", "TQ=="}, {"", ""}, {"foobar", "Zm9vYmFy"},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(Encode(in), out) << in;
    // Null input gives a null result, not an empty string, so there is nothing to release.
    EXPECT_EQ(Base64Encode(nullptr, 3), nullptr);
}

TEST(Base64, MatchesBase64ToolBothWays)
{
    ScratchRoot root;
    const std::string file = root.Under("/tmp/data");
    for (size_t len : kLengths) {
        std::string bytes = RandomBytes(len, static_cast<unsigned>(len));
        WriteFile(file, bytes);
        // Without -w0 the tool would wrap its output into lines, and the newlines would break the
        // comparison.
        std::string peer = CommandOutput("base64 -w0 '" + file + "'");
        std::string ours = Encode(bytes);
        EXPECT_EQ(ours, peer) << "length " << len;

        std::string back(len + 1, '\0');
        // The length goes in as the buffer's capacity and comes back as the number of bytes
        // written. The spare byte keeps the capacity above zero for length 0.
        size_t back_len = back.size();
        ASSERT_TRUE(Base64Decode(peer.data(), peer.size(),
                                 reinterpret_cast<unsigned char*>(back.data()), back_len))
            << "length " << len;
        back.resize(back_len);
        EXPECT_EQ(back, bytes) << "length " << len;
    }
}

TEST(Base64, DecodeRejectsMalformedText)
{
    struct Case {
        const char* text;
        bool ok;
        // Bytes stored before the decoder stops are reported for refused texts too, so this is
        // checked in both outcomes.
        size_t written;
    };
    // A refused text can still have produced output: "TWE" completes two bytes, "TW!u" one before
    // the bad character, and "TWFu\n" a full group before the newline. A lone "T" carries six
    // bits, too few for a byte.
    const Case cases[] = {
        {"", true, 0},
        {"TWFu", true, 3},
        {"TWE=", true, 2},
        {"TQ==", true, 1},
        {"TQ=x", false, 1},      // '=' third, not fourth
        {"TWE=TWFu", false, 2},  // fill before the end
        {"TQ", false, 1},        // last group of 2 without fill
        {"TWE", false, 2},       // last group of 3 without fill
        {"T", false, 0},
        {"TW!u", false, 1},
        {"TWFu\n", false, 3},
    };
    for (const Case& c : cases) {
        // Sixteen bytes are more than any of these texts can decode to, so a refusal comes from
        // the text and not from lack of room.
        unsigned char out[16];
        size_t out_len = sizeof out;
        EXPECT_EQ(Base64Decode(c.text, strlen(c.text), out, out_len), c.ok) << c.text;
        EXPECT_EQ(out_len, c.written) << c.text;
    }

    unsigned char small[2];
    size_t cap = sizeof small;
    EXPECT_FALSE(Base64Decode("TWFu", 4, small, cap));  // no room for the third byte
    EXPECT_EQ(cap, 2u);
    EXPECT_EQ(small[0], 'M');
    // A null source is refused even with length 0, and so is a null destination.
    size_t n = 4;
    EXPECT_FALSE(Base64Decode(nullptr, 0, small, n));
    EXPECT_FALSE(Base64Decode("TWFu", 4, nullptr, n));
}

TEST(MD5Hex, KnownDigestsAndMd5sumPeer)
{
    EXPECT_EQ(MD5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(MD5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");

    ScratchRoot root;
    const std::string file = root.Under("/tmp/data");
    // 100000 bytes are 1562 blocks of 64 and 32 left over, so both whole blocks and the padded
    // tail are covered.
    std::string bytes = RandomBytes(100000, 7);
    WriteFile(file, bytes);
    // md5sum prints the file name after the digest; the first 32 characters are the digest.
    std::string peer = CommandOutput("md5sum '" + file + "'").substr(0, 32);
    EXPECT_EQ(MD5Hex(bytes), peer);
}

TEST(StringCrypt, RoundTripWithDefaultKey)
{
    ScratchRoot root;
    for (size_t len : kLengths) {
        std::string plain = RandomBytes(len, static_cast<unsigned>(len) + 100);
        for (char& c : plain)
            if (c == 0)
                c = 'z';  // decryption stops at a NUL byte
        std::string sealed, opened;
        EncryptString(plain, sealed);
        // The cipher text is as long as the plain text and nothing is put in front of it, so the
        // size is that of plain Base64: length 4 gives 6 / 3 * 4 = 8.
        EXPECT_EQ(sealed.size(), (len + 2) / 3 * 4);
        DecryptString(sealed, opened);
        EXPECT_EQ(opened, plain) << "length " << len;
    }
    // Text that does not decode must clear the output, so the caller is not left with the previous
    // value.
    std::string out = "old";
    DecryptString("not base64!", out);
    EXPECT_EQ(out, "");
}

// openssl enc speaks Blowfish CFB64 with a zero IV; a 4-byte key repeated
// four times is the same Blowfish key schedule as the 4 bytes alone.
TEST(StringCrypt, MatchesOpensslBlowfishCfb)
{
    ScratchRoot root;
    ASSERT_EQ(system("mkdir -p \"$TARNWELL_ROOT/var/packages/Tarnwell/etc\""), 0);
    const std::string key_file = SystemPath(kStringCryptKeyFile);
    WriteFile(key_file, "0123abcd\n");
    // The loader turns down a key file with mode 0644, so the mode is set explicitly instead of
    // being left to the umask.
    chmod(key_file.c_str(), 0600);

    const std::string file = root.Under("/tmp/plain");
    // Blowfish sits in OpenSSL's legacy provider. Naming one provider stops the default one from
    // loading by itself, so both are named.
    const std::string cmd_base = "openssl enc -provider legacy -provider default -bf-cfb "
                                 "-K 0123abcd0123abcd0123abcd0123abcd -iv 0000000000000000 ";
    // Blowfish works on 8-byte blocks: 1 and 13 end inside a block, while 8 and 3000 end on a
    // boundary.
    for (size_t len : {size_t{1}, size_t{8}, size_t{13}, size_t{3000}}) {
        std::string plain(len, 'p');
        for (size_t i = 0; i < len; ++i)
            plain[i] = static_cast<char>('a' + i % 26);
        WriteFile(file, plain);
        // The pipeline still succeeds with empty output when openssl fails, so the emptiness check
        // below is what detects a missing cipher.
        std::string peer = CommandOutput(cmd_base + "-in '" + file + "' 2>/dev/null | base64 -w0");
        ASSERT_FALSE(peer.empty()) << "openssl enc -bf-cfb unavailable";
        std::string ours;
        EncryptString(plain, ours);
        EXPECT_EQ(ours, peer) << "length " << len;

        std::string opened;
        DecryptString(peer, opened);
        EXPECT_EQ(opened, plain);
    }
}

TEST(StringCrypt, KeySettingFile)
{
    ScratchRoot root;
    ASSERT_EQ(system("mkdir -p \"$TARNWELL_ROOT/var/packages/Tarnwell/etc\""), 0);
    const std::string key_file = SystemPath(kStringCryptKeyFile);
    unsigned char key[4];
    ASSERT_EQ(LoadStringCryptKey(key), 0);  // no file: the default
    std::string with_default;
    EncryptString("secret text", with_default);

    // Uppercase digits are accepted: 01 23 AB CD gives 0x01 first and 0xcd last.
    WriteFile(key_file, "0123ABCD\n");
    chmod(key_file.c_str(), 0600);
    ASSERT_EQ(LoadStringCryptKey(key), 0);
    EXPECT_EQ(key[0], 0x01);
    EXPECT_EQ(key[3], 0xcd);
    std::string with_custom, opened;
    EncryptString("secret text", with_custom);
    // Differing results show that the file's key was really used, which a round trip alone would
    // not.
    EXPECT_NE(with_custom, with_default);
    DecryptString(with_custom, opened);
    EXPECT_EQ(opened, "secret text");

    // Unusable settings seal nothing rather than using another key.
    struct Case {
        const char* content;
        mode_t mode;
    };
    // The first row has a good key but is readable by others; the rest have 7 digits, 10 digits
    // and no content.
    const Case bad[] = {{"0123abcd\n", 0644}, {"0123abc\n", 0600}, {"0123abcdef\n", 0600},
                        {"", 0600}};
    for (const Case& c : bad) {
        WriteFile(key_file, c.content);
        // Setting the mode for each row means the later refusals come from the content alone.
        chmod(key_file.c_str(), c.mode);
        EXPECT_EQ(LoadStringCryptKey(key), -1) << c.content << " " << c.mode;
        std::string out = "old";
        EncryptString("x", out);
        EXPECT_EQ(out, "");
        out = "old";
        // This text opens under the custom key, so the empty result is due to the refused key
        // file.
        DecryptString(with_custom, out);
        EXPECT_EQ(out, "");
    }
}

TEST(Utility, SplitDirName)
{
    const std::tuple<const char*, const char*, const char*> cases[] = {
        // path in, dir out, path out
        {"a/b/c", "a/b", "c"}, {"a\\b", "a", "b"}, {"abc", "", "abc"},
        {"a/", "a", ""},       {"/x", "", "x"},    {"a\\b/c", "a\\b", "c"},
    };
    for (auto [in, dir_out, path_out] : cases) {
        // The path is both input and output: it keeps the last part, while the folder goes to dir.
        // The junk value shows that dir is overwritten even when there is no folder. "/x" and "x"
        // both give an empty dir, so the root cannot be told from no folder.
        std::string path = in, dir = "junk";
        SplitDirName(path, dir);
        EXPECT_EQ(dir, dir_out) << in;
        EXPECT_EQ(path, path_out) << in;
    }
}

TEST(Utility, HostNameAndConversions)
{
    std::string host;
    EXPECT_EQ(GetHostName(host), 0);
    char expected[512] = {};
    // One byte is held back from gethostname, so the zeroed array stays terminated even if the
    // name is cut.
    gethostname(expected, sizeof expected - 1);
    EXPECT_EQ(host, expected);

    ustring u;
    // Text after the embedded NUL is dropped, and the call still reports success.
    EXPECT_EQ(StringToUString(std::string("ab\0cd", 5), u), 0);
    EXPECT_STREQ(u.c_str(), "ab");
    // The old value must be replaced even when the source is empty.
    std::string s = "x";
    EXPECT_EQ(UStringToString(ustring(""), s), 0);
    EXPECT_EQ(s, "");
    EXPECT_EQ(UStringToString(ustring("h\xc3\xa9"), s), 0);
    EXPECT_EQ(s, "h\xc3\xa9");
}
