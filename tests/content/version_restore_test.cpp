// Restore of single nodes from repositories that the peers made (rdiff
// deltas, openssl-encrypted pieces, Mac metadata by the AppleDouble peer),
// judged by cmp, stat, getfattr and the peer's reading of the sidecars.
#include "content/version_restore.h"

#include <gtest/gtest.h>

#include "apple_double_peer.h"
#include "peer_repository.h"
#include "platform/sdk_ea_paths.h"
#include "restore_fixture.h"
#include "support/command_output.h"
#include "support/text_file.h"

namespace {

// Each test gathers its nodes in a JSON scenario, seeds the store once, and restores single nodes
// by id into the work folder with PrepareFileNode or PrepareDirNode. Expected bytes are written to
// the peers' folder, outside the work folder, so listing the latter shows exactly what a restore
// left behind, temporary files included. Nodes must be added before seeding, and tests that need a
// share's key start the cache daemon before they restore. This time is given to nodes and versions
// alike and is read back from the restored items.
constexpr uint32_t kMtime = 1600000000;

Json::Value Content(const char* text, uint64_t sync_id)
{
    Json::Value v;
    v["sync_id"] = static_cast<Json::UInt64>(sync_id);
    v["content"] = text;
    return v;
}

// A deletion record has a sync id like any other version but no content, so there is nothing in it
// to restore.
Json::Value Removal(uint64_t sync_id)
{
    Json::Value v;
    v["sync_id"] = static_cast<Json::UInt64>(sync_id);
    v["removal"] = true;
    return v;
}

// With no versions given, the "versions" member is not created at all; folder nodes use this and
// append their own version afterwards.
Json::Value Node(uint64_t id, const std::string& path, std::vector<Json::Value> versions)
{
    Json::Value node;
    node["id"] = static_cast<Json::UInt64>(id);
    node["path"] = path;
    node["mtime"] = kMtime;
    for (Json::Value& v : versions)
        node["versions"].append(v);
    return node;
}

class VersionRestoreTest : public RestoreFixture {
protected:
    void AddNode(uint64_t view_id, const Json::Value& node)
    {
        Json::Value& views = scenario_["views"];
        // Looks for an entry of this view first, so that all its nodes end up in one list. On the
        // first call "views" is still null, the loop has nothing to visit, and the append below
        // turns it into an array.
        for (Json::Value& view : views)
            if (view["view_id"].asUInt64() == view_id) {
                view["nodes"].append(node);
                return;
            }
        Json::Value view;
        view["view_id"] = static_cast<Json::UInt64>(view_id);
        view["nodes"].append(node);
        views.append(view);
    }
    // Returns the path rather than the bytes, because SameBytes compares two files.
    std::string Expect(const std::string& name, const Bytes& bytes)
    {
        const std::string path = PeerDir() + "/expected-" + name;
        WriteBytes(path, bytes);
        return path;
    }
    std::string W(const std::string& name) const { return Work() + "/" + name; }

    Json::Value scenario_;
};

TEST_F(VersionRestoreTest, ChosenVersionIsNeverADeletionRecord)
{
    // The list ends in a deletion, so asking for 0, the latest, or for 3, the deletion itself,
    // must step back to 2.
    AddNode(kHomeView, Node(20, "/g1", {Content("one", 1), Content("two", 2), Removal(3)}));
    // Two deletions in a row: from 6 the search has to pass 5 as well before it reaches 4.
    AddNode(kHomeView, Node(21, "/g2", {Content("four", 4), Removal(5), Removal(6)}));
    AddNode(kHomeView, Node(22, "/g3", {Removal(7)}));
    AddNode(kHomeView, Node(23, "/g4", {Removal(8), Removal(9)}));
    Seed(scenario_);
    const struct {
        uint64_t node, asked;
        uint64_t chosen;  // 0: refused
    } cases[] = {
        {20, 0, 2}, {20, 3, 2}, {20, 1, 1}, {20, 99, 0},
        {21, 0, 4}, {21, 6, 4}, {22, 0, 0},  {23, 0, 0},  {23, 9, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.node) + " asked " + std::to_string(c.asked));
        db::Version version;
        int rc = GetVersion(View(kHomeView), c.node, c.asked, version);
        // Refused are a sync id the node does not have (99) and nodes with nothing but deletions,
        // where stepping back finds no content.
        if (c.chosen == 0) {
            EXPECT_EQ(-1, rc);
        } else {
            ASSERT_EQ(0, rc);
            EXPECT_EQ(c.chosen, version.sync_id);
        }
    }
    // The restored file holds what the node had before it was deleted.
    ASSERT_EQ(0, PrepareFileNode(View(kHomeView), 21, 0, WorkFolder(), "g2", 0));
    // A restore with version 0 makes the same choice as GetVersion: it passes the two deletions
    // and rebuilds version 4.
    EXPECT_EQ("four", ReadText(W("g2")));
}

TEST_F(VersionRestoreTest, FileRebuiltWithOwnerModeTimesAndAcl)
{
    const std::vector<Bytes> history = {RandomBytes(200000, 1), RandomBytes(200000, 1), RandomBytes(230000, 1)};
    // Three stored states: the base, the base with 5,000 bytes added at its end, and the base with
    // 100 bytes put in front instead. The last is what a restore must rebuild, 200,100 bytes, so
    // content has to be both dropped and shifted on the way.
    Json::Value chain = StoredContent(kHomeView, "f", {history[0], Concat({history[0], RandomBytes(5000, 2)}),
                                                        Concat({RandomBytes(100, 3), history[0]})});
    chain["uid"] = 1026;
    chain["gid"] = 100;
    chain["mtime"] = kMtime;
    chain["acl"] = "1 64 1 1 1026 8191 6 1 0 ";
    const struct {
        uint64_t id;
        const char* path;
        const char* mode;
        const char* expected_mode;
    } modes[] = {
        {10, "/setuid", "0x4755", "755"},   // set-user-id dropped
        {11, "/setgid", "0x2775", "775"},   // set-group-id dropped
        {12, "/odd", "0x0888", "0"},        // bit 3 of each nibble is not read
        {13, "/plain", "0x644", "644"},
    };
    for (const auto& m : modes) {
        // A copy for each node, so the mode and ACL set here do not carry over to the next one.
        Json::Value version = chain;
        version["mode"] = m.mode;
        // Only node 10 keeps the ACL text; the others get an empty one, which the check on "plain"
        // relies on.
        if (m.id != 10)
            version["acl"] = "";
        AddNode(kHomeView, Node(m.id, m.path, {version}));
    }
    Json::Value folder = Node(14, "/sticky", {});
    folder["dir"] = true;
    // No group is given for the folder, and the check below expects group 0. Its mode 0x1777 comes
    // back as 1777: the sticky bit is kept, whereas the files lose their set-id bits.
    Json::Value dir_version;
    dir_version["mode"] = "0x1777";
    dir_version["mtime"] = kMtime;
    dir_version["uid"] = 1026;
    folder["versions"].append(dir_version);
    AddNode(kHomeView, folder);
    Seed(scenario_);

    // Generated afresh from the same seed, which yields the same 100 bytes as the stored version.
    const std::string expected = Expect("f", Concat({RandomBytes(100, 3), history[0]}));
    for (const auto& m : modes) {
        SCOPED_TRACE(m.path);
        const std::string name = m.path + 1;
        ASSERT_EQ(0, PrepareFileNode(View(kHomeView), m.id, 0, WorkFolder(), name, 0));
        EXPECT_TRUE(SameBytes(expected, W(name)));
        // Mode digits are written in hex but stand for octal ones: 0x4755 loses its leading 4 and
        // gives 755, and 0x0888 gives 0 because 8 has none of the three low bits.
        EXPECT_EQ(std::string("1026:100 ") + m.expected_mode + " " + std::to_string(kMtime), Stat(W(name)));
    }
    EXPECT_NE(std::string::npos,
              CommandOutput("getfattr --only-values -n user.tarnwell.acl " + W("setuid")).find("entry 1 1026 8191 6 1 0"));
    // Without a matching attribute getfattr dumps nothing, not even the file's name, so an empty
    // answer means the ACL was not set.
    EXPECT_EQ("", CommandOutput("getfattr --absolute-names -d -m user.tarnwell.acl " + W("plain")))
        << "an empty ACL text sets no ACL";
    ASSERT_EQ(0, PrepareDirNode(View(kHomeView), 14, 0, WorkFolder(), "sticky", 0));
    EXPECT_EQ("1026:0 1777 " + std::to_string(kMtime), Stat(W("sticky")));

    // Only the rebuilt items are left: no temporary file of the chain.
    EXPECT_EQ("odd\nplain\nsetgid\nsetuid\nsticky\n", Listing(Work()));
}

TEST_F(VersionRestoreTest, RefusedPathsAndClashesTouchNothing)
{
    Json::Value folder = Node(30, "/folder", {});
    folder["dir"] = true;
    folder["versions"].append(Json::Value(Json::objectValue));
    AddNode(kHomeView, folder);
    AddNode(kHomeView, Node(31, "/file", {Content("x", 1)}));
    Seed(scenario_);
    // Both kinds of node refuse the same names, and the empty listing afterwards shows that
    // nothing was created before the name was checked.
    for (const char* bad : {"a:b", "..", ".", "a\\b", "x?"}) {
        EXPECT_EQ(-1, PrepareFileNode(View(kHomeView), 31, 0, WorkFolder(), bad, 0)) << bad;
        EXPECT_EQ(-1, PrepareDirNode(View(kHomeView), 30, 0, WorkFolder(), bad, 0)) << bad;
    }
    EXPECT_EQ("", Listing(Work()));
    // "f" and "d" are acceptable names, so these two refusals come from the kind of the node
    // alone.
    EXPECT_EQ(-1, PrepareDirNode(View(kHomeView), 31, 0, WorkFolder(), "f", 0)) << "a file node is no folder";
    EXPECT_EQ(-1, PrepareFileNode(View(kHomeView), 30, 0, WorkFolder(), "d", 0)) << "a folder node is no file";

    WriteText(W("clash"), "keep");
    EXPECT_EQ(-1, PrepareDirNode(View(kHomeView), 30, 0, WorkFolder(), "clash", 0)) << "a folder over a file";
    // The refusal must come before anything is removed or replaced, so the file that was there
    // keeps its text.
    EXPECT_EQ("keep", ReadText(W("clash")));
}

TEST_F(VersionRestoreTest, EncryptedShareDecryptsWithTheShareKey)
{
    const Bytes v0 = RandomBytes(150000, 5);
    const Bytes v1 = Concat({Slice(v0, 0, 70000), RandomBytes(333, 6), Slice(v0, 70000, 80000)});
    // The newest state only adds 4,000 bytes to the one before, so rebuilding it takes the earlier
    // pieces too, and all of them have to be decrypted.
    const Bytes v2 = Concat({v1, RandomBytes(4000, 7)});
    AddNode(kDocsView, Node(40, "/report.doc", {StoredContent(kDocsView, "report", {v0, v1, v2})}));
    // Pieces encrypted with another key than the share's.
    Json::Value foreign = PeerChain(PeerDir(), "foreign", {v0, v1}, ShareKey("some-other-key"));
    AddNode(kDocsView, Node(41, "/foreign.doc", {foreign}));
    Seed(scenario_);
    StartCacheDaemon();

    ASSERT_EQ(0, PrepareFileNode(View(kDocsView), 40, 0, WorkFolder(), "report.doc", 0));
    EXPECT_TRUE(SameBytes(Expect("report", v2), W("report.doc")));

    // Runs after a good restore from the same share, so the daemon and the share's key are known
    // to work and only the key of these pieces differs.
    EXPECT_EQ(-1, PrepareFileNode(View(kDocsView), 41, 0, WorkFolder(), "foreign.doc", 0));
    EXPECT_EQ("report.doc\n", Listing(Work())) << "a failed decryption leaves no file, partial or temporary";
}

TEST_F(VersionRestoreTest, MissingShareKeyFailsBeforeAnyFileIsWritten)
{
    AddNode(kDocsView, Node(40, "/report.doc", {StoredContent(kDocsView, "report", {RandomBytes(1000, 1)})}));
    Seed(scenario_);
    // The daemon runs but answers the key request with a failure, so the restore has to stop for
    // want of the key, not for want of a daemon.
    StartCacheDaemon({"get_share_unique_key=ack-minus-one"});
    EXPECT_EQ(-1, PrepareFileNode(View(kDocsView), 40, 0, WorkFolder(), "report.doc", 0));
    EXPECT_EQ("", Listing(Work()));
}

TEST_F(VersionRestoreTest, MacMetadataBecomesTheItemsSidecars)
{
    Json::Value spec;
    // 16 hex digits and 48 zeros make 64 digits, or 32 bytes, the full length of the Finder info.
    spec["finder_info"] = "5445585474747874" + std::string(48, '0');
    spec["attrs"][0][0] = "user.tag";
    spec["attrs"][0][1] = "6869";
    spec["fork"] = "00112233";
    const std::string appledouble = PeerDir() + "/meta.ad";
    ASSERT_TRUE(PeerBuild(spec, appledouble));
    // The second copy is encrypted because an encrypted share stores its metadata encrypted as
    // well; the home view's node uses the plain file.
    ASSERT_EQ(0, OpensslCipher(appledouble, appledouble + ".enc", ShareKey(kDocsKeyText), false));

    Json::Value plain = StoredContent(kHomeView, "mac", {RandomBytes(500, 1)});
    plain["mac_attr"]["content_file"] = appledouble;
    plain["uid"] = 1026;
    plain["gid"] = 100;
    plain["mode"] = "0x640";
    AddNode(kHomeView, Node(50, "/mac.txt", {plain}));
    Json::Value encrypted = StoredContent(kDocsView, "mac", {RandomBytes(500, 2)});
    encrypted["mac_attr"]["content_file"] = appledouble + ".enc";
    AddNode(kDocsView, Node(51, "/mac.txt", {encrypted}));
    Seed(scenario_);
    StartCacheDaemon();

    // The last case restores node 50 again without the flag, so the missing sidecar is due to the
    // flag and not to the stored data.
    const struct {
        uint64_t view, node;
        int flags;
        const char* name;
        bool sidecars;
    } cases[] = {
        {kHomeView, 50, kRestoreMacMetadata, "home.txt", true},
        {kDocsView, 51, kRestoreMacMetadata, "docs.txt", true},
        {kHomeView, 50, 0, "download.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, PrepareFileNode(View(c.view), c.node, 0, WorkFolder(), c.name, c.flags));
        const std::string resource = SDK::GetEAStreamPath(W(c.name), SDK::kResourceStreamName);
        const std::string ea = SDK::GetEAStreamPath(W(c.name), SDK::kEAStreamName);
        if (!c.sidecars) {
            EXPECT_NE(0, access(resource.c_str(), F_OK));
            continue;
        }
        // One stored block is split in two: the Finder info and the fork go to the resource
        // sidecar, the extended attributes to the other.
        Json::Value fork = PeerParse(resource);
        EXPECT_EQ(spec["finder_info"].asString(), fork["finder_info"].asString());
        EXPECT_EQ("00112233", fork["fork"].asString());
        Json::Value attrs = PeerParse(ea);
        ASSERT_EQ(1u, attrs["attrs"].size());
        EXPECT_EQ("user.tag", attrs["attrs"][0]["name"].asString());
        // The sidecars are the item's: its owner, group and no wider mode.
        const std::string item = CommandOutput("stat -c '%u:%g %a' '" + W(c.name) + "'");
        EXPECT_EQ(item, CommandOutput("stat -c '%u:%g %a' '" + resource + "'"));
        EXPECT_EQ(item, CommandOutput("stat -c '%u:%g %a' '" + ea + "'"));
    }
    // Its sidecar folder is the first item's own, with search where it
    // may be read.
    EXPECT_EQ("1026:100 750\n", CommandOutput("stat -c '%u:%g %a' '" + SDK::GetEADirPath(W("home.txt")) + "'"));
    // The decrypted copy of the stored metadata did not stay.
    EXPECT_EQ("@qovaea\ndocs.txt\ndownload.txt\nhome.txt\n", Listing(Work()));
}

}  // namespace
