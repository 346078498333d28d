// Interoperability with rdiff (MD4 signatures, rollsum) as the independent
// peer: signatures byte for byte, deltas and reverse patches in both
// directions (results compared, never delta bytes).
#include "content/delta/delta_file_reader.h"
#include "content/delta/simple_file_reader.h"
#include "content_test_files.h"
#include "support/scratch_root.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Versions of a file with the kinds of change a sync sees.
struct Edit {
    const char* name;
    // Takes the content before the edit and returns a new one, so the same edit can start from
    // kOld or from the previous step of a chain.
    std::function<Bytes(const Bytes&)> apply;
};

const Bytes kOld = RandomBytes(300000, 21);

// The order matters: tests pick [2] (bytes inserted) and [4] (blocks moved) by index, and the
// chain test applies the list from top to bottom, each edit to the result of the one before.
const Edit kEdits[] = {
    {"unchanged", [](const Bytes& b) { return b; }},
    {"one byte changed", [](const Bytes& b) { Bytes c = b; c[150000] ^= 1; return c; }},
    {"bytes inserted", [](const Bytes& b) {
         // 777 is no multiple of the block sizes used with it, so everything after byte 5000
         // leaves the block grid and only a rolling search finds it again.
         return Concat({Slice(b, 0, 5000), RandomBytes(777, 1), Slice(b, 5000, b.size() - 5000)}); }},
    {"bytes removed", [](const Bytes& b) {
         return Concat({Slice(b, 0, 100000), Slice(b, 100333, b.size() - 100333)}); }},
    {"blocks moved", [](const Bytes& b) {
         // The last third goes in front, so the delta has to copy from a high offset first and
         // then go back to 0.
         return Concat({Slice(b, 200000, 100000), Slice(b, 0, 200000)}); }},
    {"repeated blocks", [](const Bytes& b) {
         // With 2048-byte blocks this is blocks 0, 1, 0, 1, 1 and a single byte, 10241 bytes in
         // all: the same basis range is copied more than once and the end is shorter than a block.
         return Concat({Slice(b, 0, 4096), Slice(b, 0, 4096), Slice(b, 2048, 2048), Slice(b, 8192, 1)}); }},
    {"appended", [](const Bytes& b) { return Concat({b, RandomBytes(3000, 2)}); }},
    {"truncated", [](const Bytes& b) { return Slice(b, 0, 123457); }},
    {"emptied", [](const Bytes&) { return Bytes(); }},
    {"all new", [](const Bytes&) { return RandomBytes(50000, 3); }},
    {"tiny", [](const Bytes& b) { return Slice(b, 10, 7); }},
};

class RdiffInterop : public testing::Test {
protected:
    std::string P(const std::string& name) const { return root_.path() + "/" + name; }

    // The hash and the rolling sum are named outright, because rdiff's own defaults may be others
    // and the signatures are compared byte for byte.
    int RdiffSignature(const std::string& basis, const std::string& sig, int block = 2048, int strong = 8)
    {
        return RunProgram({"rdiff", "-f", "-H", "md4", "-R", "rollsum", "-b", std::to_string(block), "-S",
                           std::to_string(strong), "signature", basis, sig});
    }

    int OurSignature(const std::string& basis, const std::string& sig, uint32_t block = 0, uint32_t strong = 0)
    {
        SimpleFileReader reader;
        reader.SetSource(basis);
        reader.EnableSignature(sig, block, strong);
        return reader.Run();
    }

    // The basis itself is not handed over: matches are found from its signature alone, and the
    // block size has to come from there too, as none is passed.
    int OurDelta(const std::string& sig, const std::string& target, const std::string& delta)
    {
        SimpleFileReader reader;
        reader.SetSource(target);
        reader.EnableDelta(delta, sig);
        return reader.Run();
    }

    // SetFiles takes the delta before the basis, the other way round from this helper. An empty
    // `reverse` asks for no reverse patch.
    int OurPatch(const std::string& basis, const std::string& delta, const std::string& out,
                 const std::string& reverse = "")
    {
        DeltaFileReader reader;
        reader.SetFiles(delta, basis);
        reader.AddOutput(out);
        if (!reverse.empty())
            reader.SetReversePatchPath(reverse);
        return reader.Run();
    }

    // Every edit of kOld, as our delta against `sig`, rebuilt by rdiff
    // (and, when `also_ours`, by our reader) from "old".
    void ExpectDeltasRebuild(const std::string& sig, const std::string& label, bool also_ours)
    {
        // The caller must have written kOld to "old" and made `sig` from it, since both patch runs
        // start from that file.
        for (const Edit& e : kEdits) {
            Bytes next = e.apply(kOld);
            WriteBytes(P("new"), next);
            ASSERT_EQ(OurDelta(sig, P("new"), P("delta")), 0) << e.name;
            ASSERT_EQ(RunProgram({"rdiff", "-f", "patch", P("old"), P("delta"), P("rebuilt")}), 0) << e.name;
            EXPECT_EQ(ReadBytes(P("rebuilt")), next) << e.name << label;
            if (also_ours) {
                ASSERT_EQ(OurPatch(P("old"), P("delta"), P("ours")), 0) << e.name;
                EXPECT_EQ(ReadBytes(P("ours")), next) << e.name;
            }
        }
    }

    ScratchRoot root_;
};

TEST_F(RdiffInterop, SignaturesAreByteEqual)
{
    // The sizes sit around the block borders: no block, one short block, one full block, one block
    // and a byte. The 2097157-byte case is 1024 full blocks and 5 bytes; the last one has 5000
    // blocks of one byte with one-byte strong sums.
    struct Case {
        size_t size;
        int block, strong;
    } cases[] = {
        {0, 2048, 8},     {1, 2048, 8},      {2047, 2048, 8}, {2048, 2048, 8},
        {2049, 2048, 8},  {300000, 2048, 8}, {(1 << 20) * 2 + 5, 2048, 8},
        {100000, 512, 16}, {100000, 1000, 4}, {5000, 1, 1},
    };
    for (const Case& c : cases) {
        WriteBytes(P("basis"), RandomBytes(c.size, static_cast<uint32_t>(c.size)));
        ASSERT_EQ(RdiffSignature(P("basis"), P("theirs"), c.block, c.strong), 0);
        ASSERT_EQ(OurSignature(P("basis"), P("ours"), c.block, c.strong), 0);
        EXPECT_EQ(ReadBytes(P("ours")), ReadBytes(P("theirs")))
            << "size " << c.size << " -b " << c.block << " -S " << c.strong;
    }
}

TEST_F(RdiffInterop, RdiffDeltaChainAppliesThroughOurReader)
{
    // v0 -> v1 -> ... each delta made by rdiff against the previous version.
    Bytes version = kOld;
    WriteBytes(P("v0"), version);
    std::string current = P("v0");
    int step = 0;
    for (const Edit& e : kEdits) {
        if (std::string(e.name) == "emptied")
            continue;  // keep the chain going
        Bytes next = e.apply(version);
        ++step;
        std::string next_path = P("v" + std::to_string(step));
        WriteBytes(next_path, next);
        // From the second step on `current` is our own output, so the signature, the delta and the
        // patch all rest on what the reader rebuilt before.
        ASSERT_EQ(RdiffSignature(current, P("sig")), 0);
        ASSERT_EQ(RunProgram({"rdiff", "-f", "delta", P("sig"), next_path, P("delta")}), 0);
        // Each step writes to a name of its own, because the basis is still being read while the
        // output is written.
        std::string out = P("out" + std::to_string(step));
        ASSERT_EQ(OurPatch(current, P("delta"), out), 0) << e.name;
        // An ASSERT, not an EXPECT: later steps build on this file, and their failures would say
        // nothing new.
        ASSERT_EQ(ReadBytes(out), next) << e.name;
        current = out;  // the next pass patches our own result
        version = next;
    }
}

TEST_F(RdiffInterop, OurDeltasApplyWithRdiff)
{
    WriteBytes(P("old"), kOld);
    ASSERT_EQ(OurSignature(P("old"), P("sig")), 0);
    ExpectDeltasRebuild(P("sig"), "", true);
    // A delta that matches must be much smaller than the file.
    WriteBytes(P("new"), kEdits[2].apply(kOld));
    ASSERT_EQ(OurDelta(P("sig"), P("new"), P("delta")), 0);
    // With 2048-byte blocks only the block split by the insertion and the 777 new bytes must be
    // sent as literals, 2825 bytes; a delta that missed the shifted blocks would come near 300000.
    EXPECT_LT(ReadBytes(P("delta")).size(), 10000u);
}

TEST_F(RdiffInterop, OurDeltasAgainstRdiffSignaturesOfOtherBlockSizes)
{
    WriteBytes(P("old"), kOld);
    // Neither size equals rdiff's 2048 used elsewhere here, and the strong sums are 12 bytes
    // instead of 8, so a delta writer that assumed fixed sizes would fail to match or to rebuild.
    for (int block : {700, 4096}) {
        ASSERT_EQ(RdiffSignature(P("old"), P("sig"), block, 12), 0);
        ExpectDeltasRebuild(P("sig"), " -b " + std::to_string(block), false);
    }
}

TEST_F(RdiffInterop, ReversePatchesRestoreTheBasisWithRdiff)
{
    WriteBytes(P("old"), kOld);
    // One signature serves all the edits, as "old" stays the same throughout.
    ASSERT_EQ(RdiffSignature(P("old"), P("sig")), 0);
    for (const Edit& e : kEdits) {
        Bytes next = e.apply(kOld);
        WriteBytes(P("new"), next);
        ASSERT_EQ(RunProgram({"rdiff", "-f", "delta", P("sig"), P("new"), P("delta")}), 0);
        ASSERT_EQ(OurPatch(P("old"), P("delta"), P("out"), P("reverse")), 0) << e.name;
        ASSERT_EQ(ReadBytes(P("out")), next) << e.name;
        // The reverse patch has the new content as its basis. For "emptied" there is nothing to
        // copy from, so it has to carry all 300000 old bytes itself.
        ASSERT_EQ(RunProgram({"rdiff", "-f", "patch", P("out"), P("reverse"), P("back")}), 0) << e.name;
        EXPECT_EQ(ReadBytes(P("back")), kOld) << e.name;
    }
    // The reverse of our own delta too.
    Bytes next = kEdits[4].apply(kOld);
    WriteBytes(P("new"), next);
    ASSERT_EQ(OurDelta(P("sig"), P("new"), P("delta")), 0);
    ASSERT_EQ(OurPatch(P("old"), P("delta"), P("out"), P("reverse")), 0);
    ASSERT_EQ(RunProgram({"rdiff", "-f", "patch", P("out"), P("reverse"), P("back")}), 0);
    EXPECT_EQ(ReadBytes(P("back")), kOld);
}

TEST_F(RdiffInterop, DamagedRdiffDeltasAreRefused)
{
    WriteBytes(P("old"), kOld);
    WriteBytes(P("new"), kEdits[2].apply(kOld));
    ASSERT_EQ(RdiffSignature(P("old"), P("sig")), 0);
    ASSERT_EQ(RunProgram({"rdiff", "-f", "delta", P("sig"), P("new"), P("delta")}), 0);
    const Bytes good = ReadBytes(P("delta"));
    // Guarantees that the cuts below at bytes 4, 5 and 6 fall inside the delta.
    ASSERT_GT(good.size(), 10u);
    ASSERT_EQ(good[4], 0x46);  // rdiff opens with a copy of the first 5000 bytes
    struct Case {
        const char* what;
        Bytes delta;
        std::string basis;
        // -5 stands for a delta whose bytes are not valid, -2 for a delta or basis that ends too
        // early.
        int result;
    } cases[] = {
        {"wrong magic", Concat({{'r', 's', 0x03, '6'}, Slice(good, 4, good.size() - 4)}), P("old"), -5},
        {"reserved command", Concat({Slice(good, 0, 4), {0x60}, Slice(good, 5, good.size() - 5)}), P("old"), -5},
        {"cut inside a command", Slice(good, 0, 6), P("old"), -2},
        {"cut before the end", Slice(good, 0, good.size() - 1), P("old"), -2},
        {"basis too short", good, P("short"), -2},
    };
    // The table holds only the path of "short", so the file may be written after it but must exist
    // before the loop.
    WriteBytes(P("short"), Slice(kOld, 0, 4000));
    for (const Case& c : cases) {
        WriteBytes(P("bad"), c.delta);
        // Keeps what the refusals print out of the test log. gtest allows one stderr capture at a
        // time, so it is closed again in each round.
        testing::internal::CaptureStderr();
        EXPECT_EQ(OurPatch(c.basis, P("bad"), P("out")), c.result) << c.what;
        testing::internal::GetCapturedStderr();
    }
}

}  // namespace
