// The file readers: applying deltas (including hostile ones), fan-out to
// several outputs, the options, aborts and failures of outputs.
#include "content/delta/delta_file_reader.h"
#include "content/delta/md4.h"
#include "content/delta/reverse_patch.h"
#include "content/delta/shadow_copy_file_reader.h"
#include "content/delta/simple_file_reader.h"
#include "content_test_files.h"
#include "support/process_state.h"
#include "support/scratch_root.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The four bytes a delta starts with. Signatures in these tests have 0x01 as their third byte,
// which is how one is told from the other.
const Bytes kMagic = {0x72, 0x73, 0x02, 0x36};

class FileReaderTest : public testing::Test {
protected:
    std::string P(const std::string& name) const { return root_.path() + "/" + name; }

    // Applies `delta` to `basis` into "out"; the log goes to log_.
    int Apply(const Bytes& delta, const Bytes& basis, const std::string& reverse = "")
    {
        // Both files are overwritten on each call, so a test that applies a reverse patch must
        // hold the original basis in memory to compare with.
        WriteBytes(P("delta"), delta);
        WriteBytes(P("basis"), basis);
        DeltaFileReader reader;
        reader.SetFiles(P("delta"), P("basis"));
        reader.AddOutput(P("out"));
        if (!reverse.empty())
            reader.SetReversePatchPath(reverse);
        // Captures just the run, so log_ holds the messages of the latest Apply and nothing from
        // the setup.
        testing::internal::CaptureStderr();
        int rc = reader.Run();
        log_ = testing::internal::GetCapturedStderr();
        return rc;
    }

    ScratchRoot root_;
    std::string log_;
};

TEST_F(FileReaderTest, AppliesLiteralsAndCopies)
{
    Bytes basis = RandomBytes(300, 1);
    // In order: a literal of 3, a literal of 5 with its length in an extra byte, a copy of 32 from
    // 16, a copy of 16 from 256, a copy of length 0, and the end command. The empty copy must add
    // nothing and must not be taken for the end.
    Bytes delta = Concat({kMagic, {0x03, 'a', 'b', 'c', 0x41, 0x05, 1, 2, 3, 4, 5, 0x45, 0x10, 0x20, 0x4A,
                                   0x01, 0x00, 0x00, 0x10, 0x45, 0x00, 0x00, 0x00}});
    ASSERT_EQ(Apply(delta, basis), 0) << log_;
    Bytes expect = Concat({{'a', 'b', 'c', 1, 2, 3, 4, 5}, Slice(basis, 16, 32), Slice(basis, 256, 16)});
    EXPECT_EQ(ReadBytes(P("out")), expect);

    // A delta of only the end command is valid, and its empty result replaces the output of the
    // run before.
    ASSERT_EQ(Apply(Concat({kMagic, {0x00}}), basis), 0) << log_;
    EXPECT_TRUE(ReadBytes(P("out")).empty());
}

TEST_F(FileReaderTest, LargeCopiesBetweenLiteralsKeepTheirOrder)
{
    // Copies longer than a chunk, between literals, to one and two outputs.
    Bytes basis = RandomBytes(3 << 20, 13);
    // 0x4F takes a 4-byte offset and a 4-byte length: the first copy is 0x200000 = 2 MiB from
    // offset 100, the second 0x000493E0 = 300000 bytes from 0.
    Bytes delta = Concat({kMagic, {0x0A}, Bytes(10, 'a'), {0x4F, 0, 0, 0, 100, 0, 0x20, 0, 0}, {0x05},
                          Bytes(5, 'b'), {0x4F, 0, 0, 0, 0, 0, 0x04, 0x93, 0xE0}, {0x00}});
    Bytes expect = Concat({Bytes(10, 'a'), Slice(basis, 100, 2 << 20), Bytes(5, 'b'), Slice(basis, 0, 300000)});
    ASSERT_EQ(Apply(delta, basis), 0) << log_;
    EXPECT_EQ(ReadBytes(P("out")), expect);

    DeltaFileReader two;
    two.SetFiles(P("delta"), P("basis"));
    two.AddOutput(P("a"));
    two.AddOutput(P("b"));
    ASSERT_EQ(two.Run(), 0);
    EXPECT_EQ(ReadBytes(P("a")), expect);
    EXPECT_EQ(ReadBytes(P("b")), expect);

    // A large copy running past the end of the basis: the output keeps the
    // part that exists.
    Bytes beyond = Concat({kMagic, {0x4F, 0, 0x20, 0, 0, 0, 0x20, 0, 0, 0x00}});
    EXPECT_EQ(Apply(beyond, basis), -2);
    EXPECT_NE(log_.find("copy: offset = 2097152, length = 2097152, missing = 1048576"), std::string::npos) << log_;
    EXPECT_EQ(ReadBytes(P("out")), Slice(basis, 2 << 20, 1 << 20));
}

TEST_F(FileReaderTest, LargeCopiesReachOutputsTheKernelCannotCopyTo)
{
    // A long copy goes from the basis to regular outputs inside the kernel
    // where both sit at the same place within a page, else through the
    // process; an output on another file system (tmpfs, where the kernel
    // refuses) or a device gets the same bytes.
    struct stat here, shm;
    if (stat("/dev/shm", &shm) != 0 || stat(root_.path().c_str(), &here) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    Bytes basis = RandomBytes(3 << 20, 21);
    WriteBytes(P("basis"), basis);
    // The 5-byte literal shifts the output. The second copy reads from offset 5 and writes at 2
    // MiB + 5, the same place within a page. The third reads from 100 and writes at 3 MiB + 5,
    // which is a different place, so both ways of copying are used in one run.
    WriteBytes(P("delta"), Concat({kMagic, {0x4F, 0, 0, 0, 0, 0, 0x20, 0, 0}, {0x05}, Bytes(5, 'b'),
                                   {0x4F, 0, 0, 0, 5, 0, 0x10, 0, 0}, {0x4F, 0, 0, 0, 100, 0, 0x10, 0, 0}, {0x00}}));
    const Bytes expect = Concat({Slice(basis, 0, 2 << 20), Bytes(5, 'b'), Slice(basis, 5, 1 << 20),
                                 Slice(basis, 100, 1 << 20)});
    // This file lies outside the scratch root: the process id keeps parallel runs apart, and the
    // test has to unlink it itself.
    const std::string elsewhere = "/dev/shm/tw-reader-test-" + std::to_string(getpid());
    // Nothing can be read back from /dev/null, so that round checks only that "out" is unaffected
    // by such a neighbour.
    for (const std::string& second : {elsewhere, std::string("/dev/null")}) {
        DeltaFileReader reader;
        reader.SetFiles(P("delta"), P("basis"));
        reader.AddOutput(P("out"));
        reader.AddOutput(second);
        ASSERT_EQ(reader.Run(), 0) << second;
        EXPECT_EQ(ReadBytes(P("out")), expect) << second;
    }
    EXPECT_EQ(ReadBytes(elsewhere), expect);
    unlink(elsewhere.c_str());
}

TEST_F(FileReaderTest, LiteralsAndReverseLiteralsLongerThanTheRings)
{
    // A literal longer than the 1 MiB patch ring and chunk, at an odd
    // offset; its reverse patch holds basis literals longer than a chunk.
    const size_t big = (3 << 20) + 7;
    Bytes basis = RandomBytes(3 << 20, 14);
    Bytes data = RandomBytes(big, 15);
    Bytes delta = Concat({kMagic, {0x02, 'x', 'y', 0x43, 0, 0x30, 0, 0x07}, data,
                          {0x4E, 0, 0x10, 0, 0x05, 0, 100, 0x05}, Bytes(5, 'z'), {0x00}});
    ASSERT_EQ(Apply(delta, basis, P("reverse")), 0) << log_;
    const Bytes out = ReadBytes(P("out"));
    EXPECT_EQ(out, Concat({{'x', 'y'}, data, Slice(basis, (1 << 20) + 5, 100), Bytes(5, 'z')}));
    // The output holds only 100 bytes of the basis, taken from 1 MiB + 5. The reverse patch must
    // carry the rest as literals: 1 MiB + 5 bytes before that range and 2 MiB - 105 after it.
    ASSERT_EQ(Apply(ReadBytes(P("reverse")), out), 0) << log_;
    EXPECT_EQ(ReadBytes(P("out")), basis);
}

TEST_F(FileReaderTest, RefusesHostileDeltas)
{
    Bytes basis = RandomBytes(100, 2);
    // Content that breaks the format, such as a wrong magic or a reserved command, gives -5. Input
    // that ends early, or a copy the basis cannot supply, gives -2: with 100 bytes of basis, 90 +
    // 20 is ten too many.
    struct Case {
        const char* what;
        Bytes delta;
        int result;
        const char* message;
    } cases[] = {
        {"signature magic", {0x72, 0x73, 0x01, 0x36, 0x00}, -5, "invalid patch file (72730136)"},
        {"short magic", {0x72, 0x73}, -2, "fd_bio_read<int>"},
        {"reserved byte", Concat({kMagic, {0x02, 'x', 'y', 0x55, 0x00}}), -5, "unexpected kind: 85"},
        {"reserved 0xFF", Concat({kMagic, {0xFF}}), -5, "unexpected kind: 255"},
        {"ends inside a copy", Concat({kMagic, {0x49, 0x01}}), -2, "expect parameter 1 with 2 bytes"},
        {"ends inside a literal", Concat({kMagic, {0x41, 0x10, 'a', 'b'}}), -2, "fd_bio_read: offset = "},
        {"no end command", Concat({kMagic, {0x02, 'a', 'b'}}), -2, "expect command byte"},
        {"copy beyond the end", Concat({kMagic, {0x45, 90, 20, 0x00}}), -2, "fd_read: length = 20"},
        {"copy far beyond", Concat({kMagic, {0x51, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0x01, 0x00}}),
         -2, "fd_seek: offset = "},
        {"huge literal", Concat({kMagic, {0x44, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}}), -2,
         "fd_bio_read: offset = "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Apply(c.delta, basis), c.result) << c.what << "\n" << log_;
        EXPECT_NE(log_.find(c.message), std::string::npos) << c.what << "\n" << log_;
    }
    // A wrong magic outputs nothing at all.
    Apply(cases[0].delta, basis);
    EXPECT_TRUE(ReadBytes(P("out")).empty());
}

TEST_F(FileReaderTest, HostileCopiesStayInsideTheBasis)
{
    // Offsets and lengths near the top of 64 bits, with and without a
    // reverse patch (whose ranges add offset and length): refused with -2,
    // no reverse patch written.
    Bytes basis = RandomBytes(100, 3);
    // Eight bytes of 0xFF make 2^64 - 1 as an offset or a length.
    const Bytes kTop(8, 0xFF);
    // In the first case 50 + (2^64 - 1) wraps round to 49, which is below the basis size of 100. A
    // bounds check on the plain sum would accept that copy, so the reader must not rely on one.
    struct Case {
        const char* what;
        Bytes delta;
        const char* message;
    } cases[] = {
        {"offset + length wraps", Concat({kMagic, {0x48, 50}, kTop, {0x00}}), "copy: offset = 50, length = 18446744073709551615"},
        {"both at the top", Concat({kMagic, {0x54}, kTop, kTop, {0x00}}),
         "fd_seek: offset = 18446744073709551615"},
        {"empty copy at the top", Concat({kMagic, {0x51}, kTop, {0x00, 0x00}}),
         "fd_seek: offset = 18446744073709551615"},
        {"one byte past the end", Concat({kMagic, {0x45, 100, 1, 0x00}}), "fd_read: length = 1,"},
        {"copy, then no end command", Concat({kMagic, {0x45, 0, 10}}), "expect command byte"},
    };
    for (const Case& c : cases) {
        for (const std::string reverse : {"", "reverse"}) {
            // Clears what an earlier round may have left, so the access check below speaks for
            // this run alone.
            unlink(P("reverse").c_str());
            EXPECT_EQ(Apply(c.delta, basis, reverse.empty() ? "" : P(reverse)), -2)
                << c.what << " " << reverse << "\n" << log_;
            EXPECT_NE(log_.find(c.message), std::string::npos) << c.what << "\n" << log_;
            EXPECT_NE(access(P("reverse").c_str(), F_OK), 0) << c.what;
        }
    }
}

TEST_F(FileReaderTest, CommandsAtTheEdgesOfTheBasis)
{
    // A copy ending exactly at the basis end, an empty copy at the end and
    // empty literals of two widths; the reverse patch restores the basis.
    Bytes basis = RandomBytes(100, 4);
    // The copy of 10 from 90 ends exactly at the basis size, and the copy at 100 starts there with
    // length 0. Both are in range. With one byte instead of none, the copy at 100 is refused in
    // the test above.
    Bytes delta = Concat({kMagic, {0x45, 90, 10, 0x45, 100, 0, 0x41, 0}, {0x44, 0, 0, 0, 0, 0, 0, 0, 0}, {0x00}});
    ASSERT_EQ(Apply(delta, basis, P("reverse")), 0) << log_;
    const Bytes out = ReadBytes(P("out"));
    EXPECT_EQ(out, Slice(basis, 90, 10));
    const Bytes reverse = ReadBytes(P("reverse"));
    // The output keeps 10 of the 100 basis bytes, so the reverse patch has to bring the other 90
    // itself.
    ASSERT_EQ(Apply(reverse, out), 0) << log_;
    EXPECT_EQ(ReadBytes(P("out")), basis);
}

TEST_F(FileReaderTest, CopiesFromBeyondFourGiB)
{
    // A sparse basis of 4 GiB + 64 bytes with 16 marked bytes at 2^32: a
    // copy with an 8-byte offset and one that spans the 2^32 boundary.
    const uint64_t k4G = uint64_t{1} << 32;
    const Bytes mark = RandomBytes(16, 5);
    {
        int fd = open(P("basis").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // The result is only stored here, so that the descriptor is closed before the test is
        // skipped.
        bool sparse = ftruncate(fd, static_cast<off_t>(k4G + 64)) == 0;
        ASSERT_EQ(pwrite(fd, mark.data(), mark.size(), static_cast<off_t>(k4G)), 16);
        close(fd);
        if (!sparse)
            GTEST_SKIP() << "no sparse files here";
    }
    // 0x51 carries the 8-byte offset 2^32 and length 16, which is the whole mark. 0x4D carries the
    // offset 0xFFFFFFF8, eight bytes before 2^32: its 16 bytes are eight zeros from the hole and
    // the first half of the mark.
    WriteBytes(P("delta"), Concat({kMagic, {0x51, 0, 0, 0, 1, 0, 0, 0, 0, 16},
                                   {0x4D, 0xFF, 0xFF, 0xFF, 0xF8, 16}, {0x00}}));
    // Apply is not used here, as it would write the basis from memory.
    DeltaFileReader reader;
    reader.SetFiles(P("delta"), P("basis"));
    reader.AddOutput(P("out"));
    ASSERT_EQ(reader.Run(), 0);
    EXPECT_EQ(ReadBytes(P("out")), Concat({mark, Bytes(8, 0), Slice(mark, 0, 8)}));
    unlink(P("basis").c_str());
}

TEST_F(FileReaderTest, UnusableInputsAndReversePatchGiveMinusTwo)
{
    const Bytes basis = RandomBytes(100, 16);
    const Bytes delta = Concat({kMagic, {0x45, 0, 50, 0x00}});
    WriteBytes(P("basis"), basis);
    WriteBytes(P("delta"), delta);
    ASSERT_EQ(mkdir(P("dir").c_str(), 0755), 0);
    // A folder can be opened for reading, so those two cases fail at the first read and log a read
    // message, not an open one. A reverse patch that cannot be written counts as -2, unlike a
    // failing output, which gives -3.
    struct Case {
        const char* what;
        std::string patch, basis, reverse;
        const char* message;
    } cases[] = {
        {"missing patch", P("none"), P("basis"), "", "fd_open_read: "},
        {"missing basis", P("delta"), P("none"), "", "fd_open_read: "},
        {"patch is a folder", P("dir"), P("basis"), "", "fd_bio_read<int>: "},
        {"basis is a folder", P("delta"), P("dir"), "", "fd_read: length = 50"},
        {"reverse patch in a missing folder", P("delta"), P("basis"), P("none/reverse"), "fd_open_write: "},
        {"reverse patch on a full disk", P("delta"), P("basis"), "/dev/full", "fd_bio_write: "},
    };
    for (const Case& c : cases) {
        DeltaFileReader reader;
        reader.SetFiles(c.patch, c.basis);
        reader.AddOutput(P("out"));
        if (!c.reverse.empty())
            reader.SetReversePatchPath(c.reverse);
        testing::internal::CaptureStderr();
        EXPECT_EQ(reader.Run(), -2) << c.what;
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("api ("), std::string::npos) << c.what << "\n" << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.what << "\n" << log;
    }
}

TEST_F(FileReaderTest, MutatedDeltasFailCleanlyOrReverseExactly)
{
    // Random bytes of a valid delta changed or cut: every run either fails
    // with -2 or -5, or succeeds with a reverse patch that gives the basis
    // back exactly (whatever copies the mutation made).
    const Bytes basis = RandomBytes(5000, 17);
    // Before mutation this copies 128 bytes from 768, 200 from 10, 256 from 4096 and 255 from 0,
    // with literals of 5 and 70 between them. All lies within the 5000 bytes, so the many changes
    // that only touch literal data or small offsets still succeed.
    const Bytes valid = Concat({kMagic, {0x49, 0x03, 0x00, 0x80, 0x05}, Bytes(5, 'q'), {0x45, 10, 200},
                                {0x4E, 0, 0, 0x10, 0, 0x01, 0}, {0x41, 70}, Bytes(70, 'r'), {0x45, 0, 255, 0x00}});
    // The fixed seed makes each run try the same 200 deltas, so a failing round can be repeated.
    std::mt19937 gen(7);
    int succeeded = 0;
    for (int round = 0; round < 200; ++round) {
        Bytes delta = valid;
        // Every tenth round cuts the delta to between 4 bytes and one less than its full length;
        // the others change one to three bytes. Both start after the magic, since otherwise many
        // rounds would end at the magic check.
        if (round % 10 == 9) {
            delta.resize(4 + gen() % (delta.size() - 4));
        } else {
            for (int k = 1 + static_cast<int>(gen() % 3); k > 0; --k)
                delta[4 + gen() % (delta.size() - 4)] = static_cast<uint8_t>(gen());
        }
        // Without this, a reverse patch from an earlier round could pass for the one this round
        // should have written.
        unlink(P("reverse").c_str());
        int rc = Apply(delta, basis, P("reverse"));
        ASSERT_TRUE(rc == 0 || rc == -2 || rc == -5) << "round " << round << " rc " << rc << "\n" << log_;
        if (rc != 0)
            continue;
        ++succeeded;
        const Bytes reverse = ReadBytes(P("reverse"));
        // "out" is read into memory before Apply runs, which matters because Apply stores it as
        // the new basis and then overwrites "out".
        ASSERT_EQ(Apply(reverse, ReadBytes(P("out"))), 0) << "round " << round << "\n" << log_;
        ASSERT_EQ(ReadBytes(P("out")), basis) << "round " << round;
    }
    // Keeps the test from passing with nothing proved: if nearly all rounds failed, the reverse
    // patches would hardly be checked.
    EXPECT_GT(succeeded, 10);
}

TEST_F(FileReaderTest, RefusesMissingArguments)
{
    DeltaFileReader reader;
    // The delta file does not exist either, but the empty basis path is refused first: -1 for
    // missing arguments, not the -2 of a failed open.
    reader.SetFiles(P("delta"), "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(reader.Run(), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("invalid arguments (basis_file = ''"),
              std::string::npos);
    SimpleFileReader simple;
    EXPECT_EQ(simple.Run(), -1);
    ShadowCopyFileReader shadow;
    EXPECT_EQ(shadow.Run(), -1);
}

TEST_F(FileReaderTest, OutputsReceiveIdenticalBytesAndTheDigest)
{
    // Over 1 MiB, so the stream crosses chunks.
    Bytes source = RandomBytes((1 << 20) * 2 + 12345, 9);
    WriteBytes(P("src"), source);
    // A value no digest can have, so the comparison at the end also proves that the reader filled
    // it in.
    std::string hex = "unset";
    SimpleFileReader reader;
    reader.SetSource(P("src"));
    reader.AddOutput(P("a"));
    reader.AddOutput(P("b"));
    reader.EnableMD4(&hex);
    ASSERT_EQ(reader.Run(), 0);
    EXPECT_EQ(reader.BytesRead(), source.size());
    EXPECT_EQ(ReadBytes(P("a")), source);
    EXPECT_EQ(ReadBytes(P("b")), source);
    uint8_t digest[16];
    // Hashes the source in one go, independently of the chunks in which the reader feeds its own
    // digest.
    Md4::Digest(source.data(), source.size(), digest);
    std::string expect;
    for (uint8_t b : digest) {
        expect += "0123456789abcdef"[b >> 4];
        expect += "0123456789abcdef"[b & 15];
    }
    EXPECT_EQ(hex, expect);
}

TEST_F(FileReaderTest, ShadowCopyStreamsOrClonesToEveryTarget)
{
    Bytes source = RandomBytes(70000, 4);
    WriteBytes(P("src"), source);
    ShadowCopyFileReader copy;
    copy.SetSource(P("src"));
    copy.AddTarget(P("t1"));
    copy.AddTarget(P("t2"));
    ASSERT_EQ(copy.Run(), 0);
    EXPECT_EQ(copy.BytesRead(), source.size());
    EXPECT_EQ(ReadBytes(P("t1")), source);
    EXPECT_EQ(ReadBytes(P("t2")), source);

    // Cloning works only where the file system shares extents.
    ShadowCopyFileReader clone;
    clone.SetSource(P("src"));
    clone.AddTarget(P("c1"));
    clone.SetClone(1);
    testing::internal::CaptureStderr();
    int rc = clone.Run();
    std::string log = testing::internal::GetCapturedStderr();
    // Either outcome is accepted, because it depends on the file system below the scratch root. A
    // clone must hold the same bytes, and a refusal must return -2 and name both paths.
    if (rc == 0) {
        EXPECT_EQ(ReadBytes(P("c1")), source);
    } else {
        EXPECT_EQ(rc, -2);
        EXPECT_NE(log.find("Fail to clone file descriptor from '" + P("src") + "' to '" + P("c1") + "'"),
                  std::string::npos)
            << log;
    }
}

TEST_F(FileReaderTest, AbortStopsTheRunAndClosesEveryOutput)
{
    WriteBytes(P("src"), RandomBytes(3 << 20, 5));
    Bytes delta = Concat({kMagic, {0x45, 0, 10, 0}});
    WriteBytes(P("delta"), delta);
    const int before = OpenDescriptorCount();
    // Set before Run starts, so the abort does not depend on timing.
    int flag = 1;
    {
        SimpleFileReader reader;
        reader.SetSource(P("src"));
        reader.AddOutput(P("a"));
        reader.EnableSignature(P("sig"), 0, 0);
        reader.SetAbortFlag(&flag);
        EXPECT_EQ(reader.Run(), -4);
        // Counted while the reader is still alive: Run itself has to close everything, not the
        // destructor.
        EXPECT_EQ(OpenDescriptorCount(), before);
    }
    {
        DeltaFileReader reader;
        reader.SetFiles(P("delta"), P("src"));
        reader.AddOutput(P("b"));
        reader.AddOutput(P("c"));
        reader.SetAbortFlag(&flag);
        // With two outputs and a patch there are more descriptors to give back, and an abort has
        // to release all of them.
        EXPECT_EQ(reader.Run(), -4);
        EXPECT_EQ(OpenDescriptorCount(), before);
    }
}

TEST_F(FileReaderTest, FailingOutputGivesMinusThreeAndLeavesNothingOpen)
{
    WriteBytes(P("src"), RandomBytes(5000, 6));
    // Taken before the reader exists; an equal count after each failed run shows that nothing
    // leaked.
    const int before = OpenDescriptorCount();
    SimpleFileReader reader;
    reader.SetSource(P("src"));
    reader.AddOutput(P("a"));
    // The first output can be opened and the second cannot, so the failure has to close the one
    // already open.
    reader.AddOutput(P("no/such/dir/b"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(reader.Run(), -3);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(OpenDescriptorCount(), before);

    SimpleFileReader full;  // every write fails
    full.SetSource(P("src"));
    full.AddOutput(P("a"));
    // /dev/full opens normally, so this time the failure comes from writing and not from opening.
    full.AddOutput("/dev/full");
    testing::internal::CaptureStderr();
    EXPECT_EQ(full.Run(), -3);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(OpenDescriptorCount(), before);
}

// Writes beyond `limit` bytes fail with EFBIG while this object lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        // By default the signal sent for exceeding the limit ends the process; when it is ignored,
        // the write returns EFBIG instead.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl;
        getrlimit(RLIMIT_FSIZE, &rl);
        // Only the soft limit is lowered. The hard limit stays, so the process can raise the soft
        // one again.
        rl.rlim_cur = limit;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &rl), 0);
    }

private:
    // As a member it is constructed before the constructor's body changes the signal and the
    // limit.
    SavedProcessState saved_;
};

TEST_F(FileReaderTest, FailedSignatureFinishIsReported)
{
    // The header fits; the one record, written at Finish, does not.
    WriteBytes(P("src"), RandomBytes(100, 7));
    // The header takes 12 bytes and the record for the single block another 12, so the second
    // write would end at 24, beyond 16. The source is written first, since its 100 bytes would not
    // fit either.
    FileSizeLimit limit(16);
    SimpleFileReader reader;
    reader.SetSource(P("src"));
    reader.EnableSignature(P("sig"), 0, 0);
    EXPECT_EQ(reader.Run(), -3);  // (stderr is not captured: a file would hit the limit too)
}

TEST_F(FileReaderTest, FailedDeltaFinishIsReported)
{
    // A signature of one block; the new file's bytes are all written at
    // Finish, beyond the limit.
    WriteBytes(P("old"), RandomBytes(100, 8));
    SimpleFileReader sign;
    sign.SetSource(P("old"));
    sign.EnableSignature(P("sig"), 0, 0);
    ASSERT_EQ(sign.Run(), 0);
    WriteBytes(P("new"), RandomBytes(100, 9));
    // Set only after the old file, its signature and the new file exist. The new bytes match
    // nothing in the old file, so the delta needs its magic and over 100 bytes of literal.
    FileSizeLimit limit(8);
    SimpleFileReader reader;
    reader.SetSource(P("new"));
    reader.EnableDelta(P("delta"), P("sig"));
    EXPECT_EQ(reader.Run(), -3);  // (stderr is not captured: a file would hit the limit too)
}

TEST_F(FileReaderTest, BadSignatureIsRefusedBeforeAnyOutput)
{
    WriteBytes(P("src"), RandomBytes(100, 10));
    // A header is the magic, the block size and the hash size, four bytes each with the highest
    // first. The cases are a delta's magic, a block size of 0, and hash sizes of 17 and 0, where
    // an MD4 digest has 16 bytes.
    struct Case {
        Bytes header;
        const char* message;
    } cases[] = {
        {{0x72, 0x73, 0x02, 0x36, 0, 0, 8, 0, 0, 0, 0, 8}, "invalid signature header"},
        {{0x72, 0x73, 0x01, 0x36, 0, 0, 0, 0, 0, 0, 0, 8}, "invalid signature block size"},
        {{0x72, 0x73, 0x01, 0x36, 0, 0, 8, 0, 0, 0, 0, 17}, "invalid signature hash size"},
        {{0x72, 0x73, 0x01, 0x36, 0, 0, 8, 0, 0, 0, 0, 0}, "invalid signature hash size"},
    };
    for (const Case& c : cases) {
        WriteBytes(P("sig"), c.header);
        SimpleFileReader reader;
        reader.SetSource(P("src"));
        reader.EnableDelta(P("delta"), P("sig"));
        testing::internal::CaptureStderr();
        EXPECT_EQ(reader.Run(), -3);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        // The signature has to be checked before the delta file is created, or a refused run would
        // leave an empty one.
        EXPECT_NE(access(P("delta").c_str(), F_OK), 0) << "delta written for " << c.message;
    }
}

TEST_F(FileReaderTest, TruncatedSignatures)
{
    // Cut inside the header: refused, no delta. Cut inside the records: the
    // whole records still serve, and the delta rebuilds the new file.
    const Bytes old_bytes = RandomBytes(20000, 12);
    Bytes new_bytes = old_bytes;
    // Changes one byte in block 3 (bytes 6144 to 8191), so the other blocks can still be found
    // through the signature.
    new_bytes[7000] ^= 0x55;
    WriteBytes(P("old"), old_bytes);
    WriteBytes(P("new"), new_bytes);
    SimpleFileReader sign;
    sign.SetSource(P("old"));
    sign.EnableSignature(P("full-sig"), 0, 0);
    ASSERT_EQ(sign.Run(), 0);
    const Bytes sig = ReadBytes(P("full-sig"));
    // With the default sizes 20000 bytes make ten blocks of up to 2048. Each record has 12 bytes:
    // 4 for the weak sum and 8 of the hash.
    ASSERT_EQ(sig.size(), 12u + 10 * 12);
    // 0, 4 and 11 cut into the header. 12 keeps the header alone and 17 adds only part of a
    // record, so neither has a usable block. 12 + 72 + 7 keeps six whole records, and dropping the
    // last byte keeps nine.
    for (size_t keep : {size_t{0}, size_t{4}, size_t{11}, size_t{12}, size_t{12 + 5}, size_t{12 + 12 * 6 + 7},
                        sig.size() - 1}) {
        WriteBytes(P("sig"), Slice(sig, 0, keep));
        unlink(P("delta").c_str());
        SimpleFileReader encode;
        encode.SetSource(P("new"));
        encode.EnableDelta(P("delta"), P("sig"));
        testing::internal::CaptureStderr();
        int rc = encode.Run();
        std::string log = testing::internal::GetCapturedStderr();
        // Below 12 bytes there is no full header, so the block and hash sizes are unknown and
        // nothing can be encoded.
        if (keep < 12) {
            EXPECT_EQ(rc, -3) << "kept " << keep;
            EXPECT_NE(access(P("delta").c_str(), F_OK), 0) << "kept " << keep;
            continue;
        }
        ASSERT_EQ(rc, 0) << "kept " << keep << "\n" << log;
        DeltaFileReader patch;
        patch.SetFiles(P("delta"), P("old"));
        patch.AddOutput(P("out"));
        ASSERT_EQ(patch.Run(), 0) << "kept " << keep;
        // Fewer records may only make the delta larger; the rebuilt file has to be the same in
        // each case.
        EXPECT_EQ(ReadBytes(P("out")), new_bytes) << "kept " << keep;
    }
}

TEST_F(FileReaderTest, ReversePatchOfMixedCommands)
{
    // copy (100, 50), literal 10, copy (0, 100) over a basis of 200 bytes.
    Bytes basis = RandomBytes(200, 11);
    // The output becomes basis 100 to 149 at 0, the ten letters at 50, and basis 0 to 99 at 60,
    // 160 bytes in all.
    Bytes delta = Concat({kMagic, {0x45, 100, 50, 10}, Bytes(10, 'L'), {0x45, 0, 100, 0}});
    ASSERT_EQ(Apply(delta, basis, P("reverse")), 0) << log_;
    // The reverse patch walks the old basis from its start: 100 bytes from output 60, 50 bytes
    // from output 0, and bytes 150 to 199 as a literal, because no copy used them. The ten letters
    // are not needed.
    Bytes expect = Concat({kMagic, {0x45, 60, 100, 0x45, 0, 50, 50}, Slice(basis, 150, 50), {0x00}});
    EXPECT_EQ(ReadBytes(P("reverse")), expect);
}

TEST(ReversePatchRanges, OverlapsKeepOneSourcePerByte)
{
    ReversePatch r;
    r.AddCopy(0, 100, 0);
    // Covers basis 50 to 149, but 50 to 99 already have a source. Only 100 to 149 are added, and
    // as they lie 50 bytes into this copy, their output offset is 200 + 50 = 250.
    r.AddCopy(50, 100, 200);
    std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> got;
    for (const auto& [off, range] : r.Ranges())
        got.emplace_back(off, range.length, range.output);
    std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> expect = {{0, 100, 0}, {100, 50, 250}};
    EXPECT_EQ(got, expect);
}

TEST(ReversePatchRanges, RandomCopiesStayDisjointAndTrue)
{
    // Every kept range must be a piece of one recorded copy, and together
    // they must cover exactly the bytes the copies covered.
    std::mt19937 gen(42);
    for (int round = 0; round < 200; ++round) {
        ReversePatch r;
        std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> copies;
        std::vector<bool> covered(400, false);
        uint64_t out = 0;
        int n = 1 + static_cast<int>(gen() % 12);
        for (int i = 0; i < n; ++i) {
            // The furthest byte is 299 + 100 - 1 = 398, so the 400 flags are enough.
            uint64_t off = gen() % 300, len = 1 + gen() % 100;
            copies.emplace_back(off, len, out);
            r.AddCopy(off, len, out);
            for (uint64_t b = off; b < off + len; ++b)
                covered[b] = true;
            // The gap of 0 to 4 bytes stands for literals between the copies, so output offsets do
            // not simply add up from the lengths.
            out += len + gen() % 5;
        }
        uint64_t prev_end = 0;
        std::vector<bool> kept(400, false);
        for (const auto& [off, range] : r.Ranges()) {
            // The ranges come in order of basis offset, so comparing each start with the previous
            // end is enough to prove that none overlap.
            ASSERT_GE(off, prev_end) << "round " << round;
            ASSERT_GT(range.length, 0u);
            prev_end = off + range.length;
            bool inside = false;
            for (const auto& [coff, clen, cout] : copies)
                inside |= off >= coff && off + range.length <= coff + clen && range.output == cout + (off - coff);
            ASSERT_TRUE(inside) << "round " << round << " range at " << off;
            for (uint64_t b = off; b < off + range.length; ++b)
                kept[b] = true;
        }
        // Equality works both ways: a basis byte lost in trimming would fail here, and so would
        // one that no copy covered.
        ASSERT_EQ(kept, covered) << "round " << round;
    }
}

}  // namespace
