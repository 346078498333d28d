/*
 * Tests how ACLChain decides whether a user may read, write, delete or reach an object. A chain
 * lists levels from the object (0) up to a top folder, each with ACL text, owner, group and mode.
 * CheckPermission judges one level, with entries inherited from those above, while CheckAccess
 * also requires the folders above to let the user through. Most chains are written by hand through
 * Chain; the last test builds them from real files and extended attributes.
 */
#include "platform/acl_chain.h"

#include "appliance/sdk/description.h"
#include "support/command_output.h"
#include "support/log_capture.h"
#include "support/scratch_root.h"
#include "support/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// A uid followed by the user's groups. Alice alone is in group 200, which is what the group and
// owning-group cases turn on.
const ACLUser kAlice{1026, {100, 200}};
const ACLUser kBob{1027, {100}};
const ACLUser kCarol{1030, {300}};

// A level without ACL is judged by its mode. That differs from "1 0 0 ", an ACL with no entries,
// which grants carol nothing even at mode 0x777.
const std::string kNoAcl;

// One level of a chain: its ACL text, owner, group, mode (nibble form),
// folder or not. Levels are listed from the object upward.
struct L {
    // Version, attributes and entry count, then six numbers per entry: type, id, permission,
    // inherit, allow, level. "1 0 1 4 200 116 0 1 0 " is one entry that allows group 200 the bits
    // 0x74.
    std::string acl;
    // The mode has one hex digit per octal digit, so 0640 is written 0x640. The octal literal
    // itself would be 0x1A0 and read as other rights.
    uint32_t uid, gid, mode;
    bool is_dir;
};

// A level's number is its position in the list, and the tests pass that number to CheckPermission
// and CheckAccess.
ACLChain Chain(const std::vector<L>& levels)
{
    ACLChain chain;
    uint32_t n = 0;
    for (const L& l : levels) {
        chain.AddLevel({l.acl, "/level" + std::to_string(n), l.uid, l.gid, l.mode, n, l.is_dir});
        ++n;
    }
    return chain;
}

// The closed folder belongs to uid 0 and grants only its owner, so none of the three users gets
// anything from it.
const L kOpenFolder{kNoAcl, 0, 0, 0x777, true};
const L kClosedFolder{kNoAcl, 0, 0, 0x700, true};

} // namespace

// read: the object's read mask at level 0; write: 0x18A at level 0;
// delete: 0x18A on the folder that holds it (level 1).
TEST(AclChain, DecisionsForReadWriteAndDelete)
{
    // Entry types are 1 user, 2 owner, 4 group and 8 everyone. Inherit bits are 1 skip the object
    // itself, 2 pass to files, 4 pass to folders and 8 pass down one level only. Attribute 64 lets
    // a level take entries from its parent, and 128 makes the owner entry mean the owning group.
    // So inherit 3 on a folder reaches its files but not the folder, and 10 reaches files directly
    // inside it.
    const struct {
        const char* name;
        std::vector<L> levels;
        ACLUser user;
        bool read, write, remove;
    } cases[] = {
        {"owner by mode", {{kNoAcl, 1026, 100, 0x640, false}, kOpenFolder}, kAlice, true, true, true},
        {"group by mode", {{kNoAcl, 1026, 100, 0x640, false}, kClosedFolder}, kBob, true, false, false},
        {"other by mode", {{kNoAcl, 1026, 100, 0x640, false}, kOpenFolder}, kCarol, false, false, true},
        {"folder read needs x", {{kNoAcl, 1026, 100, 0x640, true}, kOpenFolder}, kAlice, false, true, true},
        {"user entry",
         {{"1 0 1 1 1027 8191 0 1 0 ", 0, 0, 0x700, false}, {"1 0 1 8 4294967295 117 6 1 0 ", 0, 0, 0x777, true}},
         kBob, true, true, false},
        {"group entry", {{"1 0 1 4 200 116 0 1 0 ", 0, 0, 0x700, false}, kOpenFolder}, kAlice, true, false, true},
        {"group entry, not a member", {{"1 0 1 4 200 116 0 1 0 ", 0, 0, 0x777, false}, kOpenFolder}, kBob,
         false, false, true},
        {"owner entry", {{"1 0 1 2 0 116 0 1 0 ", 1026, 0, 0x700, false}, kOpenFolder}, kAlice, true, false, true},
        {"owner entry is the owning group", {{"1 128 1 2 0 116 0 1 0 ", 0, 200, 0x700, false}, kOpenFolder},
         kAlice, true, false, true},
        {"owning group, not a member", {{"1 128 1 2 0 116 0 1 0 ", 1027, 200, 0x777, false}, kOpenFolder},
         kBob, false, false, true},
        {"everyone", {{"1 0 1 8 4294967295 117 0 1 0 ", 0, 0, 0x700, true}, kOpenFolder}, kCarol, true, false, true},
        {"deny wins over allow",
         {{"1 0 2 8 4294967295 116 0 0 0 1 1030 510 0 1 0 ", 0, 0, 0x777, false}, kOpenFolder}, kCarol, false,
         true, true},
        {"deny for everyone binds the owner", {{"1 0 1 8 4294967295 116 0 0 0 ", 1026, 0, 0x777, false}, kOpenFolder},
         kAlice, false, false, true},
        {"inherit-only entry skips its own object", {{"1 0 1 1 1030 510 7 1 0 ", 0, 0, 0x777, false}, kOpenFolder},
         kCarol, false, false, true},
        {"inherited by files",
         {{"1 64 0 ", 0, 0, 0x777, false}, {"1 0 1 1 1030 394 3 1 0 ", 0, 0, 0x700, true}}, kCarol, false, true,
         false},
        {"inherited by folders only",
         {{"1 64 0 ", 0, 0, 0x777, false}, {"1 0 1 1 1030 394 4 1 0 ", 0, 0, 0x700, true}}, kCarol, false, false,
         true},
        {"own entries settle first",
         {{"1 64 1 1 1030 394 0 0 0 ", 0, 0, 0x777, false}, {"1 0 1 1 1030 510 3 1 0 ", 0, 0, 0x700, true}},
         kCarol, true, false, false},
        {"no inheritance without 0x40",
         {{"1 0 0 ", 0, 0, 0x777, false}, {"1 0 1 1 1030 510 6 1 0 ", 0, 0, 0x700, true}}, kCarol, false, false,
         true},
        {"one level reaches the child",
         {{"1 64 0 ", 0, 0, 0x777, false}, {"1 0 1 1 1030 510 10 1 0 ", 0, 0, 0x700, true}}, kCarol, true, true,
         true},
        {"one level stops before the grandchild",
         {{"1 64 0 ", 0, 0, 0x777, false}, {"1 64 0 ", 0, 0, 0x777, true},
          {"1 0 1 1 1030 510 10 1 0 ", 0, 0, 0x700, true}},
         kCarol, false, false, false},
        {"grandparent through an inheriting parent",
         {{"1 64 0 ", 0, 0, 0x777, false}, {"1 64 0 ", 0, 0, 0x777, true},
          {"1 0 1 1 1030 510 6 1 0 ", 0, 0, 0x700, true}},
         kCarol, true, true, true},
        {"the walk stops at a parent without 0x40",
         {{"1 64 0 ", 0, 0, 0x777, false}, {"1 0 0 ", 0, 0, 0x777, true},
          {"1 0 1 1 1030 510 6 1 0 ", 0, 0, 0x700, true}},
         kCarol, false, false, false},
        {"a parent without ACL passes on its mode",
         {{"1 64 0 ", 0, 0, 0x777, false}, {kNoAcl, 1030, 0, 0x700, true}}, kCarol, true, true, true},
        {"deny inherited from the parent",
         {{"1 64 1 1 1030 510 0 1 0 ", 0, 0, 0x777, true}, {"1 0 1 1 1030 1 6 0 0 ", 0, 0, 0x777, true}},
         kCarol, false, true, false},
        // Texts that cannot be read count as no ACL: never more than the mode.
        {"truncated text judged by its mode",
         {{"1 0 2 8 4294967295 510 0 1 0 1 5", 0, 0, 0x700, false}, kOpenFolder}, kCarol, false, false, true},
        {"garbled text, mode grants", {{"1 0 1 8 x 510 0 1 0 ", 0, 0, 0x704, false}, kOpenFolder}, kCarol, true,
         false, true},
        {"garbled parent judged by its mode",
         {{"1 64 0 ", 0, 0, 0x777, false}, {"1 0 1 8 4294967295 510 6 1 0 junk", 0, 0, 0x700, true}}, kCarol,
         false, false, false},
    };
    for (const auto& c : cases) {
        ACLChain chain = Chain(c.levels);
        // Reading a folder also needs bit 0x1. Mode 6 gives the owner 0x5FE, which lacks it, so
        // the same mode reads a file but not a folder.
        uint32_t read = c.levels[0].is_dir ? kReadFolderMask : kReadFileMask;
        // A deny takes away just its own bits. In "deny wins over allow" carol is allowed 0x1FE
        // and everyone is denied 0x74: reading fails, but the write mask 0x18A shares no bit with
        // 0x74 and passes.
        EXPECT_EQ(c.read, chain.CheckPermission(c.user, read, 0)) << c.name;
        EXPECT_EQ(c.write, chain.CheckPermission(c.user, kWriteMask, 0)) << c.name;
        // CheckWrite without a level has to agree with the write mask at level 0.
        EXPECT_EQ(c.write, chain.CheckWrite(c.user)) << c.name;
        // Deleting is decided by the containing folder alone. In "inherited by files" the file is
        // writable, yet the folder's entry skips the folder itself, so deletion is refused.
        EXPECT_EQ(c.remove, chain.CheckPermission(c.user, kWriteMask, 1)) << c.name;
    }
}

TEST(AclChain, OwnersGetTheBonusWithoutAnyEntry)
{
    // Mode 0 and an empty ACL leave ownership as the sole source of rights.
    ACLChain chain = Chain({{"1 0 0 ", 1026, 0, 0, false}});
    EXPECT_TRUE(chain.CheckPermission(kAlice, kOwnerBonus, 0));
    // Every requested bit must be held: a single one beyond the bonus refuses the whole request.
    EXPECT_FALSE(chain.CheckPermission(kAlice, kOwnerBonus | 0x1, 0));
    EXPECT_FALSE(chain.CheckPermission(kBob, 0x20, 0));
}

TEST(AclChain, UnixModes)
{
    // The file type bits are dropped, while the set-id and sticky digit is kept as the leading
    // one.
    EXPECT_EQ(0x7777u, ConvertUnixMode(07777));
    EXPECT_EQ(0x640u, ConvertUnixMode(S_IFREG | 0640));
    EXPECT_EQ(0x1755u, ConvertUnixMode(S_IFDIR | 01755));
    // Read gives 0x74, write 0x58A and execute 0x1, joined by OR: digit 6 is 0x74 | 0x58A = 0x5FE,
    // and 5 is 0x75. The leading digit of 0x7777 adds nothing.
    const struct {
        uint32_t mode;
        const char* role;
        uint32_t mask;
    } cases[] = {
        {0x640, "owner", 0x5FE}, {0x640, "group", 0x74}, {0x640, "other", 0},
        {0x755, "others", 0x75}, {0x100, "owner", 0x1},  {0x020, "group", 0x58A},
        {0x7777, "owner", 0x5FF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.mask, UnixModeMask(c.mode, c.role)) << std::hex << c.mode << " " << c.role;
}

TEST(AclChain, AccessNeedsEveryFolderAboveAndLogsTheDenial)
{
    ScratchRoot root;
    LogCapture log(root, "acl_debug");
    ACLChain chain = Chain({{kNoAcl, 0, 0, 0x000, false}, {kNoAcl, 0, 0, 0x755, true}, kOpenFolder});
    EXPECT_FALSE(chain.CheckAccess(kCarol, 0));
    EXPECT_TRUE(chain.CheckAccess(kCarol, 1)) << "level 0 is not looked at";
    // Level 3 is one past the end of a chain of three. Permission and access are refused there,
    // and LacksAcl also says false, so its false does not prove that an ACL exists.
    EXPECT_FALSE(chain.CheckAccess(kCarol, 3));
    EXPECT_FALSE(chain.CheckPermission(kCarol, kReadFileMask, 3));
    EXPECT_FALSE(chain.LacksAcl(3));
    EXPECT_TRUE(chain.LacksAcl(0));

    // The object is open to all, but carol and alice fall under the last digit of 0x750, which is
    // 0, and cannot pass the folder.
    ACLChain blocked = Chain({{kNoAcl, 0, 0, 0x777, false}, {kNoAcl, 0, 0, 0x750, true}, kOpenFolder});
    EXPECT_FALSE(blocked.CheckAccess(kCarol, 0)) << "cannot traverse level 1";
    EXPECT_FALSE(blocked.CheckAccess(kAlice, 0));
    // An empty chain refuses rather than allows.
    EXPECT_FALSE(ACLChain().CheckWrite(kAlice));

    std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("Access deny: level = 0, is_dir = 0\n"));
    EXPECT_NE(std::string::npos, text.find("Access deny: level = 1\n"));
    EXPECT_NE(std::string::npos, text.find("Invalid argument: level_from = 3, acl chain size = 3\n"));
}

TEST(AclChain, EntriesAndLevelsCanBeReplaced)
{
    ACLChain chain;
    // The levels are added in reverse to show that AddLevel sorts by level number, not by order of
    // arrival.
    chain.AddLevel({kNoAcl, "/", 0, 0, 0x700, 1, true});
    chain.AddLevel({"1 0 0 ", "/a", 0, 0, 0x700, 0, false});
    ASSERT_EQ("/a", chain.levels()[0].path) << "sorted by level";

    // Carol gets all bits of 0x1FFF, passed on to files and folders by inherit 6.
    const SDK::ACE full{SDK::kAceUser, 1030, 0x1FFF, 6, true, 0};
    // Entries are added by path, and the count in the text rises from 0 to 1 with them.
    chain.AddEntry("/a", full);
    chain.AddEntry("/", full);
    EXPECT_EQ("1 0 1 1 1030 8191 6 1 0 ", chain.levels()[0].acl);
    EXPECT_EQ("", chain.levels()[1].acl) << "a level without ACL text stays without";
    // The new entry opens /a for carol, but the root's mode 0x700 still stops her on the way.
    EXPECT_FALSE(chain.CheckAccess(kCarol, 0)) << "the root is closed to carol";

    // The new level's own number must equal the index. Here it is 2 for index 1, so the call
    // changes nothing.
    chain.SetLevel(1, {"1 0 0 ", "/", 0, 0, 0x700, 2, true});
    EXPECT_EQ("", chain.levels()[1].acl) << "the replacement names another level";
    // With matching numbers the level is replaced, and the 5 for others in 0x755 is enough for
    // carol to pass.
    chain.SetLevel(1, {kNoAcl, "/", 0, 0, 0x755, 1, true});
    EXPECT_TRUE(chain.CheckAccess(kCarol, 0));

    EXPECT_EQ("{{\"Level\":0, \"Path\":/a, \"Type\":File, \"ACL\":1 0 1 1 1030 8191 6 1 0 , \"UID\":0, "
              "\"GID\":0, \"Unix Mode\":0x700}, {\"Level\":1, \"Path\":/, \"Type\":Dir, \"ACL\":, \"UID\":0, "
              "\"GID\":0, \"Unix Mode\":0x755}, }",
              chain.ToString());
    // The deny entry is printed first although the text lists it second.
    EXPECT_EQ("{{\"Type\": 8, \"ID\": 4294967295, \"Level\": 0, \"Permission\": 0x74, \"Inherit\": 0x6, "
              "\"Allow\": False},{\"Type\": 1, \"ID\": 5, \"Level\": 0, \"Permission\": 0x1ff, \"Inherit\": "
              "0x0, \"Allow\": True},}",
              ACLChain::AclToString("1 0 2 1 5 511 0 1 0 8 4294967295 116 6 0 0 "));
}

TEST(AclChain, BuildReadsTheFileSystemUpToTheRoot)
{
    ScratchRoot root;
    appliance::Description d; // no volume: ACLs wherever the file system keeps them
    ASSERT_EQ(0, d.Save());
    const std::string top = root.Under("/volume1/share");
    WriteText(top + "/dir/file", "x");
    // The modes are set explicitly because those of newly created files depend on the umask.
    chmod((top + "/dir/file").c_str(), 0640);
    chmod((top + "/dir").c_str(), 0750);
    // The attribute holds a readable ACL with 64 and no entries, which Build turns into "1 64 0 ".
    CommandOutput("setfattr -n user.tarnwell.acl -v \"$(printf 'version 1\\nattributes 64\\n')\" " + top +
                  "/dir/file");
    CommandOutput("setfattr -n user.tarnwell.acl -v garbage " + top + "/dir");

    // The constructor's path is where Build stops climbing, and it is included: file, dir and top
    // make three levels.
    ACLChain chain(top);
    ASSERT_EQ(0, chain.Build(top + "/dir/file"));
    ASSERT_EQ(3u, chain.levels().size());
    const std::string paths[] = {top + "/dir/file", top + "/dir", top};
    const std::string acls[] = {"1 64 0 ", "", ""}; // an unreadable ACL gives no text
    // The test never sets the mode of top, so its 0 is a filler that the loop below skips.
    const uint32_t modes[] = {0x640, 0x750, 0};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(paths[i], chain.levels()[i].path);
        EXPECT_EQ(acls[i], chain.levels()[i].acl);
        EXPECT_EQ(i, chain.levels()[i].level);
        EXPECT_EQ(i > 0, chain.levels()[i].is_dir);
        if (i < 2) {
            EXPECT_EQ(modes[i], chain.levels()[i].mode);
        }
    }
    // The file has an ACL, so its own mode has no say. It inherits from dir, whose garbage
    // attribute leaves mode 0x750 to decide.
    EXPECT_FALSE(chain.CheckPermission(kCarol, kReadFileMask, 0)) << "the folder's mode gives carol nothing";

    // Without a path in the constructor the climb goes on to "/".
    ACLChain to_slash;
    ASSERT_EQ(0, to_slash.Build(top));
    EXPECT_EQ("/", to_slash.levels().back().path);
    EXPECT_EQ(-1, chain.Build(top + "/missing"));
}
