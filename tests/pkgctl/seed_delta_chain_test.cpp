// tarnwell-seed's "delta_chain": versions stored as a base plus deltas made
// by the delta engine, rebuilt here by applying them in turn.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "appliance/seed/seeder.h"
#include "content/delta/delta_file_reader.h"
#include "foundation/md5_hex.h"
#include "pkgctl/db/layout.h"
#include "pkgctl/db/log_manager.h"
#include "pkgctl/db/manager.h"
#include "pkgctl/user_manager.h"
#include "support/scratch_root.h"

namespace {

// A path that cannot be opened gives an empty string rather than a failure, so a lost file shows
// up as a content mismatch in the caller. Binary mode keeps the random bytes unchanged.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The standard fixes the output of mt19937, so one seed gives the same bytes on every run. Each
// char keeps the low eight bits of a draw; zero bytes can occur, so the length has to come from
// the string, not from a terminator.
std::string RandomText(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen());
    return s;
}

class SeedDeltaChainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        options_.root = scratch_.path() + "/vol/@tarnwell/@sync";
        options_.base_dir = scratch_.path();
    }
    // These calls are static: the managers outlive the fixture object, and a later test in this
    // process would otherwise meet the state of this one's root.
    void TearDown() override
    {
        db::Manager::Destroy(true);
        db::LogManager::Destroy();
        UserManager::Destroy();
    }
    int Seed(const std::string& text)
    {
        Json::Value scenario, ids;
        std::istringstream in(text);
        std::string errors;
        // The ASSERT macros need a function returning void, so a parse error is only recorded here
        // and the seeding still runs.
        EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &scenario, &errors)) << errors;
        return SeedScenario(scenario, options_, ids, error_);
    }
    void Write(const std::string& name, const std::string& bytes)
    {
        std::ofstream(scratch_.path() + "/" + name, std::ios::binary) << bytes;
    }

    ScratchRoot scratch_;
    SeedOptions options_;
    std::string error_;
};

TEST_F(SeedDeltaChainTest, ChainRebuildsTheNewestContent)
{
    const std::string v0 = RandomText(50000, 1);
    const std::string v1 = v0.substr(0, 20000) + "inserted bytes" + v0.substr(20000);
    // v1 has 50014 bytes, 14 more than v0. Here 3000 of them are replaced in place and 4 appended,
    // giving 50018.
    const std::string v2 = v1.substr(0, 40000) + RandomText(3000, 2) + v1.substr(43000) + "tail";
    Write("v0", v0);
    Write("v1", v1);
    Write("v2", v2);
    ASSERT_EQ(0, Seed(R"({"views": [{"view_id": 1, "nodes": [{"path": "/f.bin", "id": 40, "versions": [
        {"sync_id": 5, "delta_chain": [{"content_file": "v0"}, {"content_file": "v1"},
                                       {"content_file": "v2", "object_id": 70}]}]}]}]})"))
        << error_;
    ASSERT_EQ(0, db::Manager::Initialize(options_.root));
    db::ViewDBInterface view;
    ASSERT_EQ(0, db::Manager::GetViewDB(1, view));
    db::Version version;
    ASSERT_EQ(0, view.OpenVersion(40, 5, version));
    EXPECT_EQ(v2.size(), version.size);
    EXPECT_EQ(MD5Hex(v2), version.hash);

    db::FileDBInterface files;
    ASSERT_EQ(0, db::Manager::GetFileDB(version.file_uuid, files, false, ""));
    std::string base;
    std::vector<std::string> deltas;
    ASSERT_EQ(0, files.GetPatchFiles(version.file_id, base, deltas));
    EXPECT_EQ(v0, ReadAll(base));
    ASSERT_EQ(2u, deltas.size());
    // Three contents make one base and two deltas. The object_id was given with v2, and its delta,
    // v1 to v2, is listed first.
    EXPECT_EQ(db::RepoObjectPath(options_.root, "delta", 70), deltas[0]) << "object_id fixed";
    // This delta has to carry about 3004 new bytes, against 50018 for a full copy.
    EXPECT_LT(ReadAll(deltas[0]).size(), 5000u) << "the deltas copy what did not change";

    // The list is applied last element first.
    std::string current = base;
    // The unsigned index is tested before it is decremented, so the body sees 1, then 0, and never
    // a wrapped value. Step 1 turns v0 into v1 and step 0 turns that into v2; each writes its own
    // file because the previous result is still being read.
    for (size_t i = deltas.size(); i-- > 0;) {
        std::string out = scratch_.path() + "/rebuilt" + std::to_string(i);
        DeltaFileReader reader;
        reader.SetFiles(deltas[i], current);
        reader.AddOutput(out);
        ASSERT_EQ(0, reader.Run());
        current = out;
    }
    EXPECT_EQ(v2, ReadAll(current));
}

TEST_F(SeedDeltaChainTest, RefusesMixedOrEmptyChains)
{
    EXPECT_NE(0, Seed(R"({"views": [{"view_id": 1, "nodes": [{"path": "/f", "versions": [
        {"delta_chain": [{"content": "a"}], "content": "b"}]}]}]})"));
    EXPECT_NE(error_.find("delta_chain cannot be given with content"), std::string::npos) << error_;
    // An empty chain has no first element to serve as the base.
    EXPECT_NE(0, Seed(R"({"views": [{"view_id": 2, "nodes": [{"path": "/f", "versions": [
        {"delta_chain": []}]}]}]})"));
    EXPECT_NE(error_.find("at least one content"), std::string::npos) << error_;
}

}  // namespace
