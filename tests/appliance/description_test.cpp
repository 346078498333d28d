/*
 * Saves appliance descriptions to a scratch root and checks what the user and group calls answer
 * from them. The saved file is the state that connects the steps: a test edits its Description,
 * saves it, and the next call must answer from the new content. The same file can name calls that
 * have to fail and the code they leave. Failures show as -1 or null, with the code read from
 * VLIBCErrGet right after the call. Records and lists handed out are freed by the test.
 */
#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "appliance/sdk/group.h"
#include "appliance/sdk/user.h"
#include "support/scratch_root.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

using namespace appliance;

namespace {

// The accounts that the tests count on: three local users, one of them expired, one domain user
// and one LDAP user. "users" lists no members although three users have its gid 100 as primary
// group, while "staff" lists its members by name. Changing an entry changes counts and ids
// expected further down.
Description Sample(const std::string& root)
{
    Description d;
    d.users = {
        {"admin", 1024, 100, root + "/volume1/homes/admin", kLocalAccount, 0, false},
        {"alice", 1025, 100, root + "/volume1/homes/alice", kLocalAccount, 0, true},
        {"old", 1026, 100, root + "/volume1/homes/old", kLocalAccount, 1, false},
        {"EXAMPLE\\dan", 200001, 200000, root + "/volume1/homes/@DH-EXAMPLE/dan", kDomainAccount, 0, false},
        {"lee@ldap.example", 300001, 300000, root + "/volume1/homes/@LH-LDAP/lee", kLdapAccount, 0, false},
    };
    d.groups = {
        {"administrators", 101, kLocalAccount, {"admin"}},
        {"users", 100, kLocalAccount, {}},
        {"staff", 102, kLocalAccount, {"alice", "EXAMPLE\\dan"}},
    };
    return d;
}

} // namespace

TEST(ApplianceDescription, SavedDescriptionReadsBackTheSame)
{
    ScratchRoot root;
    Description d = Sample(root.path());
    d.shares.push_back({"homes", "home folders", root.path() + "/volume1/homes", kShareRecycleBin,
                        "@users", "", "", "", ""});
    d.volumes.push_back({root.path() + "/volume1", kInternalVolume, 0, 1u << 30, "ext4", "", "/dev/vdz"});
    d.failures["QOVAShareGet"] = VLIB_ERR_IO;
    // An entry here becomes a real file when the description is saved; its first line is read back
    // below, with the value in quotes.
    d.kv_files["/etc.factory/VERSION"]["buildnumber"] = "5600";
    d.sharing.external_address = "nas.example.org";
    d.sharing.https = true;
    d.sharing.remote_connection = {"relay-7", "eu.relay.example"};
    d.sharing.links = {{1, "alice", "/docs/a.txt", "Ab12"}};
    d.directory.domain_sid = "S-1-5-21-7";
    d.directory.domain_flags = {1, 0};
    ASSERT_EQ(0, d.Save());

    auto current = CurrentDescription();
    ASSERT_TRUE(current);
    // Compared as formatted text, which covers whatever FormatDescription writes in a single
    // check.
    EXPECT_EQ(FormatDescription(d), FormatDescription(*current));

    std::ifstream version(root.Under("/etc.factory/VERSION"));
    std::string line;
    std::getline(version, line);
    EXPECT_EQ("buildnumber=\"5600\"", line);
}

TEST(ApplianceDescription, ChangesAreSeenAtOnceAndBrokenFilesRefused)
{
    ScratchRoot root;
    EXPECT_FALSE(CurrentDescription());
    EXPECT_EQ(VLIB_ERR_NO_DESCRIPTION, VLIBCErrGet());

    Description d = Sample(root.path());
    ASSERT_EQ(0, d.Save());
    QOVAUSER* user = nullptr;
    // A lookup that succeeds first, so that anything kept in memory from the file is in place
    // before the file changes.
    ASSERT_EQ(0, QOVAUserGet("alice", &user));
    QOVAUserFree(user);

    // Two saves in a row, same size: the second must still be seen.
    d.failures["QOVAUserGet"] = 0x1111;
    ASSERT_EQ(0, d.Save());
    EXPECT_EQ(-1, QOVAUserGet("alice", &user));
    EXPECT_EQ(0x1111, VLIBCErrGet());
    // 0x1111 is 4369 and 0x2222 is 8738, four digits in decimal as in hex, so the length of the
    // file cannot give the second change away.
    d.failures["QOVAUserGet"] = 0x2222;
    ASSERT_EQ(0, d.Save());
    EXPECT_EQ(-1, QOVAUserGet("alice", &user));
    EXPECT_EQ(0x2222, VLIBCErrGet());

    struct Case {
        const char* text;
        const char* complaint;
    } cases[] = {
        {"{", "not JSON"},
        {R"({"user": []})", "unknown member \"user\""},
        {R"({"users": [{"name": "x", "uid": "7"}]})", "uid must be an integer"},
        {R"({"users": [{"uid": 7}]})", "needs a name"},
        {R"({"failures": {"QOVAUserGet": "x"}})", "error code"},
        {R"({"directory": {"domain_flags": [1]}})", "two integers"},
        {R"({"directory": {"domain_flags": [1, "1"]}})", "list of integers"},
    };
    // Both outputs are new for each row, so a message from an earlier row cannot satisfy the
    // search.
    for (const Case& c : cases) {
        Description out;
        std::string error;
        EXPECT_EQ(-1, ParseDescription(c.text, out, error)) << c.text;
        EXPECT_NE(std::string::npos, error.find(c.complaint)) << c.text << " -> " << error;
    }
    // A good description was in use until now. It must not go on answering once the file is
    // broken; the lookup fails just as it does without a file.
    WriteText(DescriptionPath(), "{ broken");
    EXPECT_FALSE(CurrentDescription());
    EXPECT_EQ(-1, QOVAUserGet("alice", &user));
    EXPECT_EQ(VLIB_ERR_NO_DESCRIPTION, VLIBCErrGet());
}

TEST(ApplianceUsers, RecordsExpiryAndEnumeration)
{
    ScratchRoot root;
    ASSERT_EQ(0, Sample(root.path()).Save());

    QOVAUSER* user = nullptr;
    // Domain users are found by the full name, domain and backslash included.
    ASSERT_EQ(0, QOVAUserGet("EXAMPLE\\dan", &user));
    EXPECT_STREQ("EXAMPLE\\dan", user->name);
    EXPECT_EQ(200001u, user->uid);
    EXPECT_EQ(200000u, user->gid);
    EXPECT_EQ(kDomainAccount, user->type);
    EXPECT_EQ(root.path() + "/volume1/homes/@DH-EXAMPLE/dan", user->home);
    EXPECT_EQ(0, QOVAUserIsExpired(user->expire));
    QOVAUserFree(user);

    ASSERT_EQ(0, QOVAUserGet("old", &user));
    EXPECT_EQ(1, QOVAUserIsExpired(user->expire));
    QOVAUserFree(user);
    EXPECT_EQ(0, QOVAUserIsExpired(0));
    // Beyond a signed 32-bit number, which ends in 2038. Cut to that size the time would turn
    // negative and the account would look expired.
    EXPECT_EQ(0, QOVAUserIsExpired(4102444800LL)); // 2100

    EXPECT_EQ(-1, QOVAUserGet("nobody", &user));
    // The pointer still held the record freed above, so null here proves that a failed call resets
    // it.
    EXPECT_EQ(nullptr, user);
    EXPECT_EQ(VLIB_ERR_NO_SUCH_USER, VLIBCErrGet());
    EXPECT_EQ(-1, QOVAUserGet("Alice", &user)); // names are exact

    // Room for one name, though three follow. The list has to grow, which is why its address is
    // passed.
    PVLIBSZLIST list = VLIBCSzListAlloc(1);
    ASSERT_EQ(3, QOVAUserEnum(&list, kLocalAccount));
    EXPECT_STREQ("admin", VLIBCSzListGet(list, 0));
    EXPECT_STREQ("old", VLIBCSzListGet(list, 2));
    EXPECT_EQ(nullptr, VLIBCSzListGet(list, 3));
    // The list is used again without being emptied: a new enumeration replaces the old names, so
    // the LDAP user is at 0.
    ASSERT_EQ(1, QOVAUserEnum(&list, kLdapAccount));
    EXPECT_STREQ("lee@ldap.example", VLIBCSzListGet(list, 0));
    VLIBCSzListFree(list);

    // Has to hold the scratch root, the 20 characters of "/volume1/homes/alice" and the final NUL,
    // which leaves 43 for the root.
    char home[64];
    EXPECT_EQ(0, QOVAServiceHomePathGet("alice", home, sizeof home));
    EXPECT_EQ(root.path() + "/volume1/homes/alice", home);
    char tiny[4];
    // A path that does not fit is an error, not a shortened path that could name another folder.
    EXPECT_EQ(-1, QOVAServiceHomePathGet("alice", tiny, sizeof tiny));
    EXPECT_EQ(VLIB_ERR_BUFFER_TOO_SMALL, VLIBCErrGet());
}

TEST(ApplianceGroups, MembershipAdministratorsAndGroupIds)
{
    ScratchRoot root;
    Description d = Sample(root.path());
    // Not in the group's member list; only the gid 101 makes this user an administrator.
    d.users.push_back({"boss", 1030, 101, "/h/boss", kLocalAccount, 0, false}); // primary group admin
    ASSERT_EQ(0, d.Save());

    EXPECT_EQ(1, VLIBGroupIsAdminGroupMem("admin", 0));
    EXPECT_EQ(1, VLIBGroupIsAdminGroupMem("boss", 0));
    EXPECT_EQ(0, VLIBGroupIsAdminGroupMem("alice", 0));
    // An unknown user gives -1, which is true in a plain condition. Callers must compare with 1
    // before they grant anything.
    EXPECT_EQ(-1, VLIBGroupIsAdminGroupMem("nobody", 0));
    EXPECT_EQ(VLIB_ERR_NO_SUCH_USER, VLIBCErrGet());
    EXPECT_EQ(1, VLIBGroupIsAdminGroupMemByUid(1024, 0));
    EXPECT_EQ(0, VLIBGroupIsAdminGroupMemByUid(1025, 0));
    EXPECT_EQ(-1, VLIBGroupIsAdminGroupMemByUid(4242, 0));

    PVLIBSZLIST ids = VLIBGroupInfoListGet("alice", 0);
    ASSERT_NE(nullptr, ids);
    // 100 is alice's primary group and 102 comes from the member list of "staff". The ids are
    // handed out as decimal text.
    ASSERT_EQ(2, ids->count);
    EXPECT_STREQ("100", VLIBCSzListGet(ids, 0));
    EXPECT_STREQ("102", VLIBCSzListGet(ids, 1));
    VLIBCSzListFree(ids);
    EXPECT_EQ(nullptr, VLIBGroupInfoListGet("nobody", 0));

    QOVAGROUP* group = nullptr;
    ASSERT_EQ(0, QOVAGroupGet("staff", &group));
    EXPECT_EQ(102u, group->gid);
    // The member array ends with a null pointer. This slot is checked first because the comparison
    // after it needs a string.
    ASSERT_NE(nullptr, group->members[1]);
    EXPECT_STREQ("EXAMPLE\\dan", group->members[1]);
    EXPECT_EQ(nullptr, group->members[2]);
    QOVAGroupFree(group);
    ASSERT_EQ(0, QOVAGroupGet("users", &group));
    // A group without listed members still has an array, with the null in its first slot.
    EXPECT_EQ(nullptr, group->members[0]);
    QOVAGroupFree(group);
    EXPECT_EQ(-1, QOVAGroupGet("nogroup", &group));
    EXPECT_EQ(VLIB_ERR_NO_SUCH_GROUP, VLIBCErrGet());

    PVLIBSZLIST members = VLIBCSzListAlloc(2);
    // The member list of "users" is empty, so the three come from the primary gid 100. boss has
    // 101, and the domain and LDAP users have groups of their own.
    ASSERT_EQ(3, QOVAGroupListMember("users", &members)); // by primary gid
    // A set, so the test does not depend on the order of the names.
    std::set<std::string> names;
    for (int i = 0; i < members->count; ++i)
        names.insert(VLIBCSzListGet(members, i));
    EXPECT_EQ((std::set<std::string>{"admin", "alice", "old"}), names);
    ASSERT_EQ(3, QOVAGroupEnum(&members, kLocalAccount));
    VLIBCSzListFree(members);

    // Which group administers is itself part of the description. alice gains the right through
    // "staff", and admin loses it although still a member of "administrators".
    d.admin_group = "staff";
    ASSERT_EQ(0, d.Save());
    EXPECT_EQ(1, VLIBGroupIsAdminGroupMem("alice", 0));
    EXPECT_EQ(0, VLIBGroupIsAdminGroupMem("admin", 0));
}

TEST(ApplianceFailures, NamedFunctionFailsWithTheChosenCode)
{
    ScratchRoot root;
    Description d = Sample(root.path());
    // One call that returns a number and one that returns a pointer, to see both ways of failing.
    d.failures["VLIBGroupIsAdminGroupMem"] = 0x4242;
    d.failures["VLIBGroupInfoListGet"] = 0x4343;
    ASSERT_EQ(0, d.Save());
    EXPECT_EQ(-1, VLIBGroupIsAdminGroupMem("admin", 0));
    EXPECT_EQ(0x4242, VLIBCErrGet());
    EXPECT_EQ(nullptr, VLIBGroupInfoListGet("admin", 0));
    EXPECT_EQ(0x4343, VLIBCErrGet());
    // Normally this gives the same answer as the lookup by name, but it has a name of its own in
    // the failure table and so still works.
    EXPECT_EQ(1, VLIBGroupIsAdminGroupMemByUid(1024, 0)); // only the named ones fail
}
