// DecryptFile against openssl as the peer: what openssl encrypts with the
// share key and fixed IV decrypts here byte for byte, and what is
// encrypted here openssl decrypts; every failure leaves no destination.
#include "content/file_decrypt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "content_test_files.h"
#include "peer_repository.h"
#include "support/scratch_root.h"

namespace {

class DecryptFileTest : public testing::Test {
protected:
    std::string P(const std::string& name) const { return root_.path() + "/" + name; }
    bool Exists(const std::string& name) const { return access(P(name).c_str(), F_OK) == 0; }

    ScratchRoot root_;
    const std::string key_ = ShareKey("docs-share-default-key");
};

TEST_F(DecryptFileTest, BothDirectionsMatchOpenssl)
{
    // Sizes around the block, the copy chunk and the cipher stream's buffers.
    for (size_t size : {0ul, 1ul, 15ul, 16ul, 17ul, 16384ul, 16385ul, 1048576ul + 3}) {
        SCOPED_TRACE(size);
        WriteBytes(P("plain"), RandomBytes(size, static_cast<uint32_t>(size)));

        ASSERT_EQ(0, OpensslCipher(P("plain"), P("by-openssl"), key_, false));
        ASSERT_EQ(0, DecryptFile(P("by-openssl"), P("decrypted"), key_, false));
        EXPECT_TRUE(SameBytes(P("plain"), P("decrypted")));

        ASSERT_EQ(0, DecryptFile(P("plain"), P("by-us"), key_, true));
        EXPECT_TRUE(SameBytes(P("by-openssl"), P("by-us")));
        ASSERT_EQ(0, OpensslCipher(P("by-us"), P("openssl-decrypted"), key_, true));
        EXPECT_TRUE(SameBytes(P("plain"), P("openssl-decrypted")));
    }
}

TEST_F(DecryptFileTest, BrokenCipherTextLeavesNoDestination)
{
    const Bytes plain = RandomBytes(70000, 7);
    WriteBytes(P("plain"), plain);
    ASSERT_EQ(0, OpensslCipher(P("plain"), P("good"), key_, false));
    const Bytes good = ReadBytes(P("good"));
    WriteBytes(P("truncated-block"), Slice(good, 0, good.size() - 5));
    WriteBytes(P("missing-last-block"), Slice(good, 0, good.size() - 16));
    // A last plaintext byte of 0 is never valid padding.
    WriteBytes(P("zero-tail"), Concat({RandomBytes(31, 8), Bytes(1, 0)}));
    ASSERT_EQ(0, OpensslCipher(P("zero-tail"), P("bad-padding"), key_, false, true));

    const struct {
        const char* source;
        std::string key;
    } cases[] = {
        {"good", ShareKey("another-share-key")},
        {"truncated-block", key_},
        {"missing-last-block", key_},
        {"bad-padding", key_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        WriteBytes(P("out"), Bytes(10, 'x'));  // whatever stood there goes too
        EXPECT_EQ(-1, DecryptFile(P(c.source), P("out"), c.key, false));
        EXPECT_FALSE(Exists("out"));
    }
}

TEST_F(DecryptFileTest, RefusedOpensTouchNothingElse)
{
    EXPECT_EQ(-1, DecryptFile(P("no-such-file"), P("out"), key_, false));
    EXPECT_FALSE(Exists("out")) << "a missing source creates no destination";

    // A link planted at the destination is not followed.
    WriteBytes(P("plain"), RandomBytes(100, 1));
    WriteBytes(P("victim"), Bytes(5, 'v'));
    ASSERT_EQ(0, symlink(P("victim").c_str(), P("link").c_str()));
    EXPECT_EQ(-1, DecryptFile(P("plain"), P("link"), key_, true));
    EXPECT_EQ(Bytes(5, 'v'), ReadBytes(P("victim")));
}

}  // namespace
