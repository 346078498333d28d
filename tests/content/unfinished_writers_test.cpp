// The signature writer and delta encoder destroyed while their asynchronous
// write is in flight: the write must land whole (rdiff judges the files).
#include "content/delta/delta_encoder.h"
#include "content/delta/signature_writer.h"
#include "content_test_files.h"
#include "support/scratch_root.h"

#include <gtest/gtest.h>

namespace {

// Large enough that the write is still running when the object goes.
constexpr size_t kInFlightBytes = 20u << 20;

// Starts the writer and feeds it data, then lets it go unfinished.
template <typename Writer>
void FeedAndDrop(Writer& writer, const Bytes& data)
{
    ASSERT_EQ(writer.Start(), 0);
    ASSERT_EQ(writer.Feed(data.data(), data.size()), 0);
}

TEST(UnfinishedWriters, SignatureHoldsEveryFullBlockFed)
{
    ScratchRoot root;
    const std::string dir = root.Under("/tmp");
    // 4-byte blocks with 16-byte digests: 20 bytes of records per block.
    const uint32_t block = 4, strong = 16;
    const Bytes source = RandomBytes(kInFlightBytes / 5 + 3, 1);
    {
        SignatureWriter writer(dir + "/unfinished.sig");
        writer.SetBlockLength(block);
        writer.SetStrongLength(strong);
        FeedAndDrop(writer, source);
    }
    // The kept tail of 3 bytes is never written: the file is rdiff's
    // signature of the full blocks.
    WriteBytes(dir + "/blocks", Slice(source, 0, source.size() - 3));
    ASSERT_EQ(RunProgram({"rdiff", "-f", "-H", "md4", "-R", "rollsum", "-b", std::to_string(block), "-S",
                          std::to_string(strong), "signature", dir + "/blocks", dir + "/expected.sig"}),
              0);
    const Bytes written = ReadBytes(dir + "/unfinished.sig");
    EXPECT_GE(written.size(), kInFlightBytes);
    EXPECT_TRUE(written == ReadBytes(dir + "/expected.sig")) << "the write in flight lost or damaged bytes";
}

TEST(UnfinishedWriters, DeltaHoldsEveryCommandFed)
{
    ScratchRoot root;
    const std::string dir = root.Under("/tmp");
    // A basis that nothing fed matches: the feed becomes literal commands.
    const Bytes basis = RandomBytes(64 << 10, 2);
    WriteBytes(dir + "/basis", basis);
    ASSERT_EQ(RunProgram({"rdiff", "-f", "-H", "md4", "-R", "rollsum", "signature", dir + "/basis",
                          dir + "/basis.sig"}),
              0);
    const Bytes stream = RandomBytes(kInFlightBytes + 4096, 3);
    {
        DeltaEncoder encoder(dir + "/unfinished.delta", dir + "/basis.sig");
        FeedAndDrop(encoder, stream);
    }
    // Only the end command is missing; with it rdiff rebuilds all that was
    // fed but the bytes short of a block (2048 by default) the encoder kept.
    Bytes delta = ReadBytes(dir + "/unfinished.delta");
    EXPECT_GE(delta.size(), kInFlightBytes);
    delta.push_back(0);
    WriteBytes(dir + "/ended.delta", delta);
    ASSERT_EQ(RunProgram({"rdiff", "-f", "patch", dir + "/basis", dir + "/ended.delta", dir + "/rebuilt"}), 0)
        << "the write in flight lost or damaged bytes";
    const Bytes rebuilt = ReadBytes(dir + "/rebuilt");
    ASSERT_GT(rebuilt.size(), stream.size() - 2048);
    EXPECT_TRUE(rebuilt == Slice(stream, 0, rebuilt.size())) << "the write in flight lost or damaged bytes";
}

}  // namespace
