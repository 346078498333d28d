#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <string>

#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "support/mount_fixture.h"
#include "user_manager_fixture.h"

namespace fs = std::filesystem;

namespace {

// Two volumes; the homes share now on the second one. Local users alice
// and bob, LDAP user carol and domain user dave with their sync folders,
// shared folders docs, vault (encrypted) and photo. The mount table has
// a USB disk below photo and vault and a snapshot below docs.
class SelfCheckTest : public UserDbFixture {
protected:
    void SetUp() override
    {
        UserDbFixture::SetUp();
        v1_ = scratch_.path() + "/volume1";
        v2_ = scratch_.path() + "/volume2";
        for (const std::string& dir : {v1_ + "/homes/alice/Tarnwell", v1_ + "/homes/bob/Tarnwell",
                                       v2_ + "/homes/carol/Tarnwell", v1_ + "/docs/#snapshot",
                                       v1_ + "/vault/usb", v1_ + "/photo/usb"})
            fs::create_directories(dir);
        d_.users = {{"alice", 1025, 100, v1_ + "/homes/alice", appliance::kLocalAccount, 0, false},
                    {"bob", 1026, 100, v1_ + "/homes/bob", appliance::kLocalAccount, 0, false},
                    {"carol", 1030, 101, v2_ + "/homes/carol", appliance::kLdapAccount, 0, false},
                    {"dave", 1040, 102, v2_ + "/homes/dave", appliance::kDomainAccount, 0, false}};
        d_.shares = {{"homes", "", v2_ + "/homes", 0, "", "", "", "", ""},
                     {"docs", "", v1_ + "/docs", 0, "", "", "", "", ""},
                     {"vault", "", v1_ + "/vault", appliance::kShareEncryption, "", "", "", "", ""},
                     {"photo", "", v1_ + "/photo", 0, "", "", "", "", ""}};
        d_.volumes = {{v1_, appliance::kInternalVolume, 0, 0, "ext4", ""},
                      {v2_, appliance::kInternalVolume, 0, 0, "ext4", ""}};
        d_.directory.ldap_bound = true;
        d_.directory.domain_joined = true;
        d_.directory.domain_name = "CORP";
        d_.home_service = {true, true, true};
        Save();
        WriteScratchMountTable(scratch_);
        std::ofstream(scratch_.Under("/proc/mounts"), std::ios::app)
            << "/dev/sdz1 " << v1_ << "/photo/usb vfat rw 0 0\n"
            << "/dev/sdz2 " << v1_ << "/vault/usb vfat rw 0 0\n"
            << "/dev/snap " << v1_ << "/docs/#snapshot btrfs ro 0 0\n";
    }
    void Save()
    {
        std::string error;
        ASSERT_EQ(0, d_.Save(&error)) << error;
    }
    // A row (with a session unless it is a shared folder); its view is its
    // row number + 100.
    static void Row(const std::string& name, int type, const std::string& watch_path, int attribute = 0,
                    int uid = 0, int gid = 100)
    {
        uint64_t view = 101 + Scalar("SELECT COUNT(*) FROM user_table;");
        uint64_t id = AddUserRow(name, type, view, attribute, uid);
        Sql("UPDATE user_table SET watch_path = '" + watch_path + "', gid = " + std::to_string(gid) +
            " WHERE id = " + std::to_string(id) + ";");
        if (type != 1)
            Sql("INSERT INTO session_table (uid, sess_id) VALUES (" + std::to_string(id) + ", 's" +
                std::to_string(id) + "');");
    }
    // name|attribute|gid|watch_path per row, by row id.
    static std::string Rows()
    {
        std::string rows;
        db::Statement q(UserManager::db, "SELECT name, attribute, gid, watch_path FROM user_table ORDER BY id;");
        while (q.Step() == SQLITE_ROW)
            rows += q.Text(0) + "|" + std::to_string(q.Int(1)) + "|" + std::to_string(q.Int(2)) + "|" +
                    q.Text(3) + "\n";
        return rows;
    }
    static int64_t Sessions() { return Scalar("SELECT COUNT(*) FROM session_table;"); }

    std::string v1_, v2_;
    appliance::Description d_;
};

}  // namespace

TEST_F(SelfCheckTest, EachRowIsRefreshedKeptOrRemoved)
{
    Row("alice", 0, "/stale", 0, 1025, 99);                  // gid and watch path refreshed
    Row("bob", 0, v1_ + "/homes/bob/Tarnwell", 0, 2000);      // account made anew (uid)
    Row("gone", 0, v1_ + "/homes/gone/Tarnwell", 0, 1050);    // no such account
    Row("carol", 2, v1_ + "/homes/carol/Tarnwell");           // homes moved to volume2
    Row("dave", 3, v1_ + "/homes/dave/Tarnwell");             // sync folder missing
    Row("@docs", 1, "/stale");                                // snapshot below: stays
    Row("@vault", 1, v1_ + "/vault", 8);                      // mount below, encrypted: stays
    Row("@photo", 1, v1_ + "/photo");                         // mount below: removed
    Row("@nosuch", 1, v1_ + "/nosuch");                       // no such share: removed
    Sql("INSERT INTO customized_rotate_cnt_table (view_id, rotate_cnt) VALUES (108, 5);");

    std::list<uint64_t> removed;
    ASSERT_EQ(0, UserManager::SelfCheck(removed));
    EXPECT_EQ((std::list<uint64_t>{102, 103, 105, 108, 109}), removed);
    EXPECT_EQ("alice|0|100|" + v1_ + "/homes/alice/Tarnwell\n" +
                  "carol|0|100|" + v2_ + "/homes/carol/Tarnwell\n" +
                  "@docs|0|100|" + v1_ + "/docs\n" +
                  "@vault|8|100|" + v1_ + "/vault\n",
              Rows());
    EXPECT_EQ(2, Sessions()) << "the removed rows' sessions went with them";
    EXPECT_EQ(0, Scalar("SELECT COUNT(*) FROM customized_rotate_cnt_table;"));
}

TEST_F(SelfCheckTest, DirectoryServicesGoneOrHomesOff)
{
    struct Case {
        const char* what;
        bool ldap_bound;
        bool ldap_homes;
        bool domain_joined;
        std::map<std::string, int> failures;
        int ldap_result;
        int domain_result;
        std::string rows;
        int sessions;
    } cases[] = {
        {"LDAP not bound", false, true, true, {}, 0, 0, "dave|0\n", 1},
        {"domain not joined", true, true, false, {}, 0, 0, "carol|0\n", 1},
        {"LDAP homes off", true, false, true, {}, 0, 0, "carol|4\ndave|0\n", 1},
        // The platform cannot say: nothing is removed or marked.
        {"bound state unknown", true, true, true, {{"QOVALDAPIsBinded", VLIB_ERR_IO}}, -1, 0, "carol|0\ndave|0\n", 2},
        {"joined state unknown", true, true, true, {{"WINIQuery1", VLIB_ERR_IO}}, 0, -1, "carol|0\ndave|0\n", 2},
        {"home state unknown", true, true, true, {{"QOVAServiceUserHomeIsEnabled", VLIB_ERR_IO}}, -1, -1,
         "carol|0\ndave|0\n", 2},
    };
    for (const Case& c : cases) {
        Sql("DELETE FROM session_table; DELETE FROM user_table;");
        Row("carol", 2, v2_ + "/homes/carol/Tarnwell");
        Row("dave", 3, v2_ + "/homes/dave/Tarnwell");
        d_.directory.ldap_bound = c.ldap_bound;
        d_.directory.domain_joined = c.domain_joined;
        d_.home_service.ldap = c.ldap_homes;
        d_.failures = c.failures;
        Save();
        EXPECT_EQ(c.ldap_result, UserManager::CheckLdapService()) << c.what;
        EXPECT_EQ(c.domain_result, UserManager::CheckDomainService()) << c.what;
        std::string rows;
        db::Statement q(UserManager::db, "SELECT name, attribute FROM user_table ORDER BY id;");
        while (q.Step() == SQLITE_ROW)
            rows += q.Text(0) + "|" + std::to_string(q.Int(1)) + "\n";
        EXPECT_EQ(c.rows, rows) << c.what;
        EXPECT_EQ(c.sessions, Sessions()) << c.what;
    }
}

TEST_F(SelfCheckTest, TransientAnswersKeepTheRows)
{
    Row("alice", 0, v1_ + "/homes/alice/Tarnwell", 0, 1025);
    Row("@docs", 1, v1_ + "/docs");
    std::string before = Rows();
    for (const char* function : {"QOVAUserGet", "QOVAShareGet", "QOVAPathResolve"}) {
        d_.failures = {{function, VLIB_ERR_IO}};
        Save();
        std::list<uint64_t> removed;
        EXPECT_EQ(0, UserManager::SelfCheck(removed)) << function;
        EXPECT_TRUE(removed.empty()) << function;
        EXPECT_EQ(before, Rows()) << function;
    }
}

TEST_F(SelfCheckTest, AFailureInsideRollsThePassBack)
{
    Row("gone", 0, v1_ + "/homes/gone/Tarnwell", 0, 1050);
    Row("carol", 2, v2_ + "/homes/carol/Tarnwell");
    std::string before = Rows();
    d_.shares.erase(d_.shares.begin());  // no "homes"
    Save();
    std::list<uint64_t> removed;
    EXPECT_EQ(-1, UserManager::SelfCheck(removed));
    EXPECT_EQ(before, Rows()) << "the removal of gone was rolled back";
    EXPECT_EQ(2, Sessions());
}

// Rows removed early in the pass must not make it pass over later ones.
TEST_F(SelfCheckTest, PagesByRowIdAcrossRemovals)
{
    for (int i = 0; i < 1001; ++i)
        AddUserRow("gone" + std::to_string(i), 0, 1000 + i, 0, 5000 + i);
    std::list<uint64_t> removed;
    ASSERT_EQ(0, UserManager::SelfCheck(removed));
    EXPECT_EQ(1001u, removed.size());
    EXPECT_EQ(0, Scalar("SELECT COUNT(*) FROM user_table;"));
}

// Where the homes now lie is worked out from the volumes of the old watch
// path and of "homes". A watch path on a volume the platform says is gone
// is gone with it; when the platform cannot name a volume for a passing
// reason, nothing tells whether the sync folder is gone, so the row stays.
TEST_F(SelfCheckTest, LdapAndDomainRowsByWhatThePlatformSaysOfTheirVolume)
{
    struct Case {
        const char* what;
        std::map<std::string, int> failures;
        std::string homes;
        std::string volume;  // of carol's and dave's old watch paths
        bool removed;
    };
    const std::string gone = scratch_.path() + "/volume9";
    const Case cases[] = {
        {"volume query fails", {{"VolumePathParseEx", VLIB_ERR_IO}}, v2_ + "/homes", v1_, false},
        {"homes on no known volume", {}, scratch_.path() + "/elsewhere/homes", v1_, false},
        {"old volume gone", {}, v2_ + "/homes", gone, true},
        {"no such volume answered", {{"VolumePathParseEx", VLIB_ERR_NO_SUCH_VOLUME}}, v2_ + "/homes", v1_, true},
    };
    for (const Case& c : cases) {
        Sql("DELETE FROM session_table; DELETE FROM user_table;");
        Row("carol", 2, c.volume + "/homes/carol/Tarnwell");  // not on that volume any more
        Row("dave", 3, c.volume + "/homes/dave/Tarnwell");
        const std::string before = Rows();
        d_.failures = c.failures;
        d_.shares[0].path = c.homes;
        Save();
        std::list<uint64_t> removed;
        EXPECT_EQ(0, UserManager::SelfCheck(removed)) << c.what;
        if (c.removed) {
            EXPECT_EQ((std::list<uint64_t>{101, 102}), removed) << c.what;
            EXPECT_EQ("", Rows()) << c.what;
            EXPECT_EQ(0, Sessions()) << c.what;
        } else {
            EXPECT_TRUE(removed.empty()) << c.what;
            EXPECT_EQ(before, Rows()) << c.what;
            EXPECT_EQ(2, Sessions()) << c.what;
        }
    }
}

// A row that cannot be read is passed over; the rows after it are still
// checked, also when a whole page is such rows.
TEST_F(SelfCheckTest, AnUnreadableRowDoesNotEndThePass)
{
    for (int unreadable : {1, 1000}) {
        Sql("DELETE FROM session_table; DELETE FROM user_table; BEGIN;");
        for (int i = 0; i < 1000; ++i) {
            if (i < unreadable)
                AddUserRow("noat" + std::to_string(i), 1, 1000 + i);  // a shared folder's name lacks its "@"
            else
                AddUserRow("other" + std::to_string(i), 7, 1000 + i);  // a type the pass leaves alone
        }
        AddUserRow("gone", 0, 5000, 0, 5000);  // no such account: removed
        Sql("COMMIT;");
        std::list<uint64_t> removed;
        ASSERT_EQ(0, UserManager::SelfCheck(removed)) << unreadable;
        EXPECT_EQ(std::list<uint64_t>{5000}, removed) << unreadable;
        EXPECT_EQ(1000, Scalar("SELECT COUNT(*) FROM user_table;")) << unreadable;
    }
}
