/*
 * Drives BufferedIO over one end of a unix socket pair, or over plain files, while the test itself
 * acts as the peer on the other end. Where a transfer may outgrow the socket buffer, the peer runs
 * on its own thread, since one thread doing both sides could block itself. Tests compare the
 * returned count with GetStatus, because a short count alone does not tell a closed peer from a
 * timeout, an abort or a failed write. The last test drives MappedFileWindow directly on a socket,
 * without BufferedIO.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/lumacore/buffered_io.h"
#include "foundation/lumacore/mapped_file_window.h"
#include "foundation/lumacore/socket.h"
#include "loopback.h"
#include "support/process_state.h"
#include "support/scratch_root.h"

using namespace Lumacore;
using Clock = std::chrono::steady_clock;

namespace {

bool PeerHasData(int fd)
{
    // A zero timeout looks without waiting. poll would also return 1 for a hang-up, so the answer
    // means "data" only while the other end is open.
    pollfd p = {fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

off_t FileSize(const std::string& path)
{
    struct stat st;
    // A failed stat gives -1, which cannot be mistaken for the size of an existing file.
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Gives each test an attached stream on a non-blocking socket, with the controller set. The pair
// is declared first, so its destructor runs last, after io and handle are gone.
struct StreamOnPair : ::testing::Test {
    SocketPair pair;
    Socket handle;
    BufferedIO io;
    TestController controller;
    void SetUp() override
    {
        ASSERT_GE(pair.ours, 0);
        handle.SetFd(pair.ours);
        ASSERT_EQ(handle.SetBlocking(false), 0);
        ASSERT_EQ(io.Attach(&handle), 0);
        io.SetController(&controller);
    }
};

TEST_F(StreamOnPair, ShortReadAtPeerEndSetsReadEndFlag)
{
    ASSERT_TRUE(WriteAll(pair.peer, "abcd", 4));
    // The four bytes already sent stay readable after the close, so the read meets data first and
    // the end of the stream second. That is a short read with status OK, not an error.
    pair.ClosePeer();
    char buf[10];
    EXPECT_EQ(io.Read(buf, 10), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    EXPECT_EQ(io.GetStatus(), kStatusOk);
    EXPECT_FALSE(io.CanRead());
    EXPECT_EQ(controller.transferred.load(), 4u);
}

TEST_F(StreamOnPair, ReadsWholeRequestsFromASlowSender)
{
    const std::string data = Pattern(100000);
    Peer sender([&] {
        // Fifteen sends, the last of 2000 bytes, with pauses in between, so a large read has to
        // gather several arrivals before it returns.
        for (size_t i = 0; i < data.size(); i += 7000) {
            WriteAll(pair.peer, data.data() + i, std::min<size_t>(7000, data.size() - i));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::string got(data.size(), '\0');
    // Small reads through the read buffer, then one large read past it.
    size_t pos = 0;
    for (size_t n : {1u, 10u, 5000u, 8192u}) {
        ASSERT_EQ(io.Read(&got[pos], n), static_cast<ssize_t>(n));
        pos += n;
    }
    // The reads above took 1 + 10 + 5000 + 8192 = 13203 bytes, which leaves 86797 for this one.
    ASSERT_EQ(io.Read(&got[pos], data.size() - pos), static_cast<ssize_t>(data.size() - pos));
    EXPECT_EQ(got, data);
    // The peer end is still open, so having taken all the data must not count as the end of the
    // stream.
    EXPECT_TRUE(io.CanRead());
}

TEST_F(StreamOnPair, SmallWritesWaitForFlushLargeOnesGoStraight)
{
    const std::string small = Pattern(100);
    ASSERT_EQ(io.Write(small.data(), small.size()), 100);
    // The 100 bytes are still in the write buffer, so the peer sees nothing until Flush.
    EXPECT_FALSE(PeerHasData(pair.peer));
    ASSERT_EQ(io.Flush(), 0);
    char buf[200];
    ASSERT_EQ(::recv(pair.peer, buf, sizeof buf, 0), 100);
    EXPECT_EQ(std::string(buf, 100), small);

    const std::string big = Pattern(9000, 2);
    std::string seen;
    Peer reader([&] {
        char b[4096];
        // The loop counts bytes because the peer end stays open and no end of stream would stop
        // it.
        while (seen.size() < big.size()) {
            ssize_t r = ::recv(pair.peer, b, sizeof b, 0);
            if (r <= 0) break;
            seen.append(b, static_cast<size_t>(r));
        }
    });
    ASSERT_EQ(io.Write(big.data(), big.size()), 9000);
    // Joining before the Flush below shows that all 9000 bytes went out without one; it also makes
    // seen ready to be read on this thread.
    reader.Join();
    EXPECT_EQ(seen, big);
    EXPECT_EQ(io.Flush(), 0);
}

TEST_F(StreamOnPair, WriteToClosedPeerFailsWithoutSignal)
{
    // Writing to a closed socket raises SIGPIPE by default, which would end the whole test
    // program; getting as far as the checks is part of the test.
    pair.ClosePeer();
    const std::string big = Pattern(20000);
    EXPECT_LT(io.Write(big.data(), big.size()), 20000);
    EXPECT_EQ(io.GetStatus(), kStatusIoError);
}

TEST_F(StreamOnPair, SilentPeerTimesOut)
{
    io.SetTimeout(1);
    char buf[4];
    auto start = Clock::now();
    EXPECT_EQ(io.Read(buf, 4), 0);
    EXPECT_EQ(io.GetStatus(), kStatusTimedOut);
    // The limit is far above the one-second timeout: it catches a wait that ignores the timeout,
    // not one that is slightly late.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
}

TEST_F(StreamOnPair, AbortEndsAWaitWithoutTimeout)
{
    // A timeout of 0 must not expire at once: the expected status is Aborted, and the flag is
    // raised about 100 ms after the thread starts.
    io.SetTimeout(0);
    Peer aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        controller.abort = true;
    });
    char buf[4];
    EXPECT_EQ(io.Read(buf, 4), 0);
    EXPECT_EQ(io.GetStatus(), kStatusAborted);
}

TEST(BufferedIO, WorksOnDescriptorsAbove1023)
{
    SavedProcessState saved;
    rlimit rl;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
    // An ordinary process cannot raise its hard limit, so the test is skipped if that is too low;
    // otherwise the soft limit is raised to make descriptor 2000 possible.
    if (rl.rlim_max < 2100) GTEST_SKIP() << "descriptor limit too low";
    rl.rlim_cur = std::max<rlim_t>(rl.rlim_cur, 2100);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &rl), 0);
    SocketPair pair;
    // Descriptor 2000 lies beyond the 1024 that select's fd_set can hold, so waiting on it needs a
    // call without that bound, such as poll.
    int high = ::dup2(pair.ours, 2000);
    ASSERT_EQ(high, 2000);
    Socket handle(high);
    ASSERT_EQ(handle.SetBlocking(false), 0);
    BufferedIO io;
    io.SetTimeout(2);
    ASSERT_EQ(io.Attach(&handle), 0);
    // Nothing has been sent yet, so with no time to wait the socket is not readable but is
    // writable.
    EXPECT_EQ(handle.Wait(kWaitReadable, 0), 0);
    EXPECT_EQ(handle.Wait(kWaitWritable, 0), 1);
    ASSERT_TRUE(WriteAll(pair.peer, "xyz", 3));
    char buf[3];
    EXPECT_EQ(io.Read(buf, 3), 3);
    EXPECT_EQ(io.Write("hello", 5), 5);
    EXPECT_EQ(io.Flush(), 0);
    char got[5];
    EXPECT_EQ(::recv(pair.peer, got, 5, 0), 5);
    ::close(high);
}

TEST(BufferedIO, NoHandleIsRefused)
{
    BufferedIO io;
    char buf[4];
    // Without a handle Read returns 0, the same count as at the end of a stream, and the status
    // tells the two apart; the file transfers return -1.
    EXPECT_EQ(io.Read(buf, 4), 0);
    EXPECT_EQ(io.GetStatus(), kStatusBadHandle);
    File f;
    EXPECT_EQ(io.SendFile(&f, 0, 10), -1);
    EXPECT_EQ(io.RecvFile(&f, 0, 10), -1);
    EXPECT_EQ(io.GetStatus(), kStatusBadHandle);
    EXPECT_EQ(io.Attach(nullptr), -1);
}

TEST(BufferedIO, TransferToMovesHandleControllerAndTimeout)
{
    SocketPair pair;
    Socket handle(pair.ours);
    TestController controller;
    BufferedIO first, second;
    first.SetTimeout(7);
    first.SetController(&controller);
    ASSERT_EQ(first.Attach(&handle), 0);
    ASSERT_EQ(first.TransferTo(&second), 0);
    EXPECT_EQ(first.GetHandle(), nullptr);
    EXPECT_EQ(second.GetTimeout(), 7);
    EXPECT_EQ(second.GetController(), &controller);
    // The bytes arriving at the peer show that second really works on the handle it was given.
    ASSERT_EQ(second.Write("ok", 2), 2);
    ASSERT_EQ(second.Flush(), 0);
    char buf[2];
    EXPECT_EQ(::recv(pair.peer, buf, 2, 0), 2);
}

// File transfers over a socket -------------------------------------------

struct FileTransfer : StreamOnPair {
    ScratchRoot root;
    std::string path;
    int fd = -1;
    void SetUp() override
    {
        // The override replaces the base SetUp, so it has to be called here; without it io would
        // have no handle.
        StreamOnPair::SetUp();
        path = root.path() + "/target";
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        if (fd >= 0) ::close(fd);
    }
};

TEST_F(FileTransfer, SendFileFollowsBufferedBytes)
{
    const std::string content = Pattern(3 * 1024 * 1024 + 17);
    WriteFileText(path, content);
    std::string seen;
    Peer reader([&] { seen = ReadUntilEnd(pair.peer); });
    // These four bytes are still buffered when SendFile starts and have to leave before the file's
    // bytes.
    ASSERT_EQ(io.Write("HEAD", 4), 4);
    File file(fd);
    EXPECT_EQ(io.SendFile(&file, 5, content.size() - 5), static_cast<int64_t>(content.size() - 5));
    EXPECT_EQ(io.GetStatus(), kStatusOk);
    ::shutdown(pair.ours, SHUT_WR);
    // ReadUntilEnd returns at end of stream, so the sending side is shut down first; without that
    // the join would wait forever.
    reader.Join();
    EXPECT_EQ(seen, "HEAD" + content.substr(5));
    // The controller counts both the four buffered bytes and those sent from the file.
    EXPECT_EQ(controller.transferred.load(), content.size() - 5 + 4);
}

TEST_F(FileTransfer, SendFileToClosedPeerFailsWithoutSignal)
{
    const std::string content = Pattern(1 << 20);
    WriteFileText(path, content);
    pair.ClosePeer();
    File file(fd);
    EXPECT_LT(io.SendFile(&file, 0, content.size()), static_cast<int64_t>(content.size()));
    EXPECT_EQ(io.GetStatus(), kStatusIoError);
}

TEST_F(FileTransfer, RecvFileTakesBufferedBytesThenTheRest)
{
    // Nothing at all, a little, and several megabytes with an odd remainder go over the same
    // stream, so each round must leave it exactly at the next header.
    for (size_t size : {size_t(0), size_t(100), size_t(5 * 1024 * 1024 + 3)}) {
        SCOPED_TRACE(size);
        // The rounds share one file, and a longer earlier content would otherwise remain behind a
        // shorter one.
        ASSERT_EQ(::ftruncate(fd, 0), 0);
        const std::string content = Pattern(size, static_cast<unsigned>(size));
        Peer sender([&] {
            WriteAll(pair.peer, "hdr", 3);
            WriteAll(pair.peer, content.data(), content.size());
        });
        char hdr[3];
        // Reading the header may pull content bytes into the read buffer as well; RecvFile has to
        // write those before it takes more from the socket.
        ASSERT_EQ(io.Read(hdr, 3), 3);
        File file(fd);
        EXPECT_EQ(io.RecvFile(&file, 0, size), static_cast<int64_t>(size));
        sender.Join();
        EXPECT_EQ(io.GetStatus(), kStatusOk);
        EXPECT_EQ(ReadFileText(path), content);
    }
}

TEST_F(FileTransfer, RecvFileAtOffsetKeepsTheFront)
{
    WriteFileText(path, "0123456789");
    const std::string content = Pattern(70000);
    Peer sender([&] { WriteAll(pair.peer, content.data(), content.size()); });
    File file(fd);
    // Writing starts at offset 4: 0123 stays, the old 456789 is overwritten, and the file ends up
    // 70004 bytes long.
    EXPECT_EQ(io.RecvFile(&file, 4, content.size()), static_cast<int64_t>(content.size()));
    EXPECT_EQ(ReadFileText(path), "0123" + content);
}

TEST_F(FileTransfer, PeerGoneEarlyLeavesWhatArrived)
{
    const std::string content = Pattern(1000);
    Peer sender([&] {
        WriteAll(pair.peer, content.data(), content.size());
        pair.ClosePeer();
    });
    File file(fd);
    EXPECT_EQ(io.RecvFile(&file, 0, 5000), 1000);
    sender.Join();
    EXPECT_FALSE(io.CanRead());
    // The file ends where the data ended, not at the 5000 bytes asked for.
    EXPECT_EQ(FileSize(path), 1000);
    EXPECT_EQ(ReadFileText(path), content);
}

TEST_F(FileTransfer, TimeoutLeavesWhatArrived)
{
    io.SetTimeout(1);
    const std::string content = Pattern(1000);
    // 1000 bytes fit the socket buffer, so no thread is needed. The peer then stays open and
    // silent, which leaves the timeout to end the transfer.
    ASSERT_TRUE(WriteAll(pair.peer, content.data(), content.size()));
    File file(fd);
    EXPECT_EQ(io.RecvFile(&file, 0, 1 << 20), 1000);
    EXPECT_EQ(io.GetStatus(), kStatusTimedOut);
    EXPECT_EQ(FileSize(path), 1000);
}

TEST_F(FileTransfer, FileSizeLimitReportsTooBig)
{
    SavedProcessState saved;
    // SIGXFSZ ends the process by default; when it is ignored, a write past the limit fails with
    // EFBIG instead.
    ASSERT_NE(::signal(SIGXFSZ, SIG_IGN), SIG_ERR);
    rlimit rl;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &rl), 0);
    rl.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &rl), 0);
    const std::string content = Pattern(10000);
    Peer sender([&] { WriteAll(pair.peer, content.data(), content.size()); });
    File file(fd);
    int64_t got = io.RecvFile(&file, 0, content.size());
    // The exact count is left open, as it depends on how the data is split into writes; what
    // matters is that the file holds as many bytes as were reported.
    EXPECT_GE(got, 0);
    EXPECT_LT(got, 10000);
    EXPECT_EQ(io.GetStatus(), kStatusFileTooBig);
    EXPECT_EQ(FileSize(path), got);
    pair.ClosePeer();
}

TEST_F(FileTransfer, FullDeviceReportsNoSpace)
{
    // Writes to this device fail with ENOSPC, which imitates a full disk. The transfer then
    // reports 0 bytes, and the status gives the cause.
    int full = ::open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    const std::string content = Pattern(10000);
    Peer sender([&] { WriteAll(pair.peer, content.data(), content.size()); });
    File file(full);
    EXPECT_EQ(io.RecvFile(&file, 0, content.size()), 0);
    EXPECT_EQ(io.GetStatus(), kStatusNoSpace);
    ::close(full);
    pair.ClosePeer();
}

// File handles: the chunked copies ---------------------------------------

TEST(BufferedIOFile, CopiesBetweenFiles)
{
    ScratchRoot root;
    const std::string content = Pattern(300000);
    const std::string src = root.path() + "/src", dst = root.path() + "/dst";
    WriteFileText(src, content);
    int in = ::open(src.c_str(), O_RDONLY);
    int out = ::open(dst.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    File src_file(in), dst_file(out);
    BufferedIO io;
    ASSERT_EQ(io.Attach(&dst_file), 0);
    EXPECT_EQ(io.SendFile(&src_file, 0, content.size()), static_cast<int64_t>(content.size()));
    EXPECT_EQ(ReadFileText(dst), content);

    // Reading more than the source holds: the count that arrived, and the
    // target cut to it.
    BufferedIO reader;
    ASSERT_EQ(reader.Attach(&src_file), 0);
    // The send above used the same descriptor, so its position is set back before the file is read
    // as a stream.
    ASSERT_EQ(src_file.Seek(0), 0);
    File copy_file(::open((root.path() + "/copy").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
    EXPECT_EQ(reader.RecvFile(&copy_file, 0, content.size() + 5000), static_cast<int64_t>(content.size()));
    EXPECT_EQ(ReadFileText(root.path() + "/copy"), content);
    // A source shorter than asked makes the send fail.
    EXPECT_EQ(io.SendFile(&src_file, 100, content.size()), -1);
    // From offset 100 only 299900 bytes are left of the 300000 asked for.
    EXPECT_EQ(io.GetStatus(), kStatusIoError);
    // This descriptor was opened inside the constructor call and is held by no variable here, so
    // it is closed through its File.
    copy_file.Close();
    ::close(in);
    ::close(out);
}

}  // namespace

namespace {

// Small windows and sync steps, so that window changes and msync happen
// within a test-sized file; the offset is deliberately not page-aligned.
TEST(MappedFileWindow, ReceivesAcrossWindows)
{
    ScratchRoot root;
    const std::string path = root.path() + "/mapped";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // A mapping must start on a page boundary, so the one that holds offset 5 also covers these
    // five bytes; the final comparison shows they survive.
    ASSERT_EQ(::pwrite(fd, "front", 5, 0), 5);
    SocketPair pair;
    const std::string content = Pattern(200000);
    Peer sender([&] { WriteAll(pair.peer, content.data(), content.size()); });
    const long page = ::sysconf(_SC_PAGESIZE);
    // With 4096-byte pages the first argument is 12295, so 200000 bytes cannot fit in one window.
    MappedFileWindow window(3 * page + 7, static_cast<size_t>(page));
    const uint64_t offset = 5;
    ASSERT_EQ(window.Open(fd, offset + content.size(), offset), 0);
    // Open has already given the file its final 200005 bytes, before any data is received.
    EXPECT_EQ(FileSize(path), static_cast<off_t>(offset + content.size()));
    size_t got = 0;
    // Each call asks for at most 10000 bytes, so at least 20 rounds are needed; the guard ends a
    // loop that makes hardly any progress.
    for (int guard = 0; got < content.size() && guard < 100000; ++guard) {
        ssize_t r = window.Receive(pair.ours, 10000);
        ASSERT_GT(r, 0);
        got += static_cast<size_t>(r);
    }
    // Once the range is full the call must return 0 without touching the socket: it is blocking
    // and its peer is still open, so a read would hang.
    EXPECT_EQ(window.Receive(pair.ours, 10000), 0);
    window.Close();
    ::close(fd);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both 200 KB strings.
    EXPECT_TRUE(ReadFileText(path) == "front" + content);
}

}  // namespace
