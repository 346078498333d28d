// The descriptor, ring and asynchronous-write layer of the delta engine.
#include "content/delta/buffered_fd.h"
#include "content/delta/output_file.h"
#include "content/delta/ring_buffer.h"
#include "content/delta/xio.h"
#include "content_test_files.h"
#include "support/scratch_root.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Text(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

TEST(RingBuffer, PutAndTakeWrapAround)
{
    RingBuffer ring(8);
    char scratch[8];
    // Putting and taking the same five bytes moves the start to 5 and then empties the ring, which
    // is what shows that an empty ring goes back to index 0.
    ASSERT_EQ(ring.Put("xxxxx", 5), 5u);
    ASSERT_EQ(ring.Take(scratch, 5), 5u);
    ASSERT_EQ(ring.Start(), 0u);  // an emptied ring starts over
    // Bring the ring to 6 bytes held from index 5.
    ASSERT_EQ(ring.Put("0123456", 7), 7u);
    ASSERT_EQ(ring.Take(scratch, 5), 5u);
    ASSERT_EQ(ring.Start(), 5u);
    ASSERT_EQ(ring.Put("ABCD", 4), 4u);  // "56" + "ABCD": 6 held from 5
    ASSERT_EQ(ring.Used(), 6u);
    // Put stores what fits and returns that count, so a caller has to offer the rest again.
    EXPECT_EQ(ring.Put("wxyz", 4), 2u);  // only 2 fit, at indices 3 and 4
    EXPECT_TRUE(ring.IsFull());
    EXPECT_EQ(ring.FreeSpace(), 0u);
    char out[9] = {};
    // The held bytes lie at indices 5 to 7 and then 0 to 4; Take has to join both parts in order.
    EXPECT_EQ(ring.Take(out, 8), 8u);
    EXPECT_EQ(std::string(out, 8), "56ABCDwx");
    EXPECT_EQ(ring.Start(), 0u);
    EXPECT_EQ(ring.Used(), 0u);
}

TEST(RingBuffer, DefaultCapacityAndResize)
{
    RingBuffer ring(0);
    EXPECT_EQ(ring.Capacity(), 8192u);
    // Asking for less than the present capacity succeeds and does not shrink the ring.
    EXPECT_EQ(ring.Resize(100), 0);  // already large enough
    EXPECT_EQ(ring.Capacity(), 8192u);
    ring.Put("a", 1);
    EXPECT_EQ(ring.Resize(16384), -1);  // holds bytes
    // Reset drops the held byte, after which the same Resize is accepted.
    ring.Reset();
    EXPECT_EQ(ring.Resize(16384), 0);
    EXPECT_EQ(ring.Capacity(), 16384u);
}

TEST(RingBuffer, FillFromAndDrainToKeepOrderWhenWrapped)
{
    ScratchRoot root;
    const std::string src = root.path() + "/src", dst = root.path() + "/dst";
    Bytes data = RandomBytes(40, 7);
    WriteBytes(src, data);
    int in = -1, out = -1;
    ASSERT_EQ(fd_open_read(src, in), 0);
    ASSERT_EQ(fd_open_write(dst, out), 0);
    RingBuffer ring(16);
    Bytes got(40);
    size_t taken = 0;
    // Alternate partial fills and takes so the held bytes wrap.
    while (taken < 30) {
        // Taking five bytes after each fill moves the start along the 16-byte ring, so later fills
        // have to continue at index 0.
        ASSERT_EQ(ring.FillFrom(in), 0);
        taken += ring.Take(got.data() + taken, 5);
    }
    ASSERT_EQ(ring.FillFrom(in), 0);
    // The count is asked of the ring, not computed, so the checks below hold however many bytes a
    // single fill brings in.
    size_t held = ring.Used();
    ASSERT_EQ(ring.DrainTo(out), 0);
    EXPECT_EQ(ring.Used(), 0u);
    fd_close(in);
    ASSERT_EQ(fd_close(out), 0);
    Bytes drained = ReadBytes(dst);
    ASSERT_EQ(drained.size(), held);
    EXPECT_EQ(Slice(got, 0, taken), Slice(data, 0, taken));
    // What was drained must continue exactly where the takes stopped, at source offset "taken".
    EXPECT_EQ(drained, Slice(data, taken, held));
}

TEST(BufferedFd, ExactReadsAcrossTheRingAndShortFile)
{
    ScratchRoot root;
    const std::string path = root.path() + "/f";
    Bytes data = RandomBytes(100, 3);
    WriteBytes(path, data);
    int fd = -1;
    ASSERT_EQ(fd_open_read(path, fd), 0);
    BufferedFd bfd;
    // A 16-byte ring makes the 60-byte read need more than the ring can hold, while the first read
    // of 3 may leave bytes buffered that must come first.
    ASSERT_EQ(bfd.Bind(fd, 16), 0);
    Bytes got(100);
    ASSERT_EQ(fd_bio_read(bfd, got.data(), 3), 0);
    ASSERT_EQ(fd_bio_read(bfd, got.data() + 3, 60), 0);  // larger than the ring
    ASSERT_EQ(fd_bio_read(bfd, got.data() + 63, 37), 0);
    EXPECT_EQ(got, data);
    EXPECT_EQ(fd_bio_read(bfd, got.data(), 1), -1);  // at the end
    // The descriptor stays the test's own: Release only ends the binding, fd_close closes it, and
    // the same BufferedFd can then be bound again.
    bfd.Release();
    fd_close(fd);

    WriteBytes(path, RandomBytes(6, 1));
    ASSERT_EQ(fd_open_read(path, fd), 0);
    ASSERT_EQ(bfd.Bind(fd, 0), 0);
    // Ten bytes are asked of a six-byte file: a short read counts as a failure, not as a partial
    // result.
    EXPECT_EQ(fd_bio_read(bfd, got.data(), 10), -1);
    bfd.Release();
    fd_close(fd);
}

TEST(BufferedFd, WritesSmallAndLargePiecesInOrder)
{
    ScratchRoot root;
    const std::string path = root.path() + "/w";
    int fd = -1;
    ASSERT_EQ(fd_open_write(path, fd), 0);
    BufferedFd bfd;
    ASSERT_EQ(bfd.Bind(fd, 16), 0);
    Bytes expect;
    // The sizes lie below, at and above the 16-byte ring. The 40-byte piece comes while smaller
    // ones may still be buffered and must not overtake them.
    for (size_t n : {3, 10, 40, 1, 15, 16, 2}) {
        Bytes piece = RandomBytes(n, static_cast<uint32_t>(n));
        ASSERT_EQ(fd_bio_write(bfd, piece.data(), piece.size()), 0);
        expect.insert(expect.end(), piece.begin(), piece.end());
    }
    // Small pieces may still sit in the ring, so the flush has to come before Release and the
    // close.
    ASSERT_EQ(fd_bio_flush(bfd), 0);
    bfd.Release();
    ASSERT_EQ(fd_close(fd), 0);
    EXPECT_EQ(ReadBytes(path), expect);
}

TEST(Descriptors, ClosedDescriptorsAndFailures)
{
    int fd = -1;
    EXPECT_FALSE(fd_is_open(fd));
    EXPECT_EQ(fd_sync(fd), -1);
    // Closing a holder of -1 counts as success, so cleanup code may close twice.
    EXPECT_EQ(fd_close(fd), 0);
    EXPECT_EQ(fd_open_read("/nonexistent/x", fd), -1);
    EXPECT_EQ(fd, -1);
    uint64_t size = 0;
    EXPECT_EQ(fd_stat(-1, size), -1);
    EXPECT_EQ(fd_seek(-1, 0), -1);
    // A close that fails is reported, and the holder is reset anyway.
    int bogus = 987;
    testing::internal::CaptureStderr();
    EXPECT_EQ(fd_close(bogus), -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(bogus, -1);
    EXPECT_NE(log.find("xio ("), std::string::npos);
    EXPECT_NE(log.find("): close: "), std::string::npos);
}

TEST(OutputFile, OpenTruncatesAndWritesLandAtRunningOffset)
{
    ScratchRoot root;
    const std::string path = root.path() + "/out";
    // The old content is longer than the 14 bytes written below; without truncation its tail would
    // remain in the file.
    WriteBytes(path, Bytes(100, 'z'));
    OutputFile out(path);
    ASSERT_EQ(out.Open(), 0);
    std::string a = "first,", b = "now,", c = "last";
    // Asynchronous and direct writes mixed: each lands behind the previous.
    ASSERT_EQ(out.Write(a.data(), a.size()), 0);
    ASSERT_EQ(out.Wait(), 0);
    ASSERT_EQ(out.WriteNow(b.data(), b.size()), 0);
    ASSERT_EQ(out.Write(c.data(), c.size()), 0);
    ASSERT_EQ(out.Close(), 0);  // waits for the write in flight
    EXPECT_TRUE(out.path().empty());
    EXPECT_EQ(Text(ReadBytes(path)), "first,now,last");
}

TEST(OutputFile, FailedAsynchronousWriteIsReported)
{
    // /dev/full refuses every write with ENOSPC.
    OutputFile out("/dev/full");
    ASSERT_EQ(out.Open(), 0);
    char byte = 'x';
    // Starting the write succeeds even here; the error shows only when Wait collects the result.
    ASSERT_EQ(out.Write(&byte, 1), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(out.Wait(), -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("): aio_error: "), std::string::npos) << log;
    // Wait has already reported the failed write, so Close has nothing left to report and returns
    // 0.
    EXPECT_EQ(out.Close(), 0);
}

}  // namespace
