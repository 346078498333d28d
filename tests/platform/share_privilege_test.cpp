/*
 * Checks how a share's privilege lists are split by kind of account, joined back to text, hashed,
 * and moved to and from the stored share. The text tests work on SharePrivilege objects alone. The
 * platform tests first save a fixture description under a ScratchRoot, then call Load or Save and
 * compare the joins, the hash or the stored record. Kinds 1, 2 and 3 correspond to the record's
 * read-write, read-only and no-access lists. Several tests end by checking that the SDK mutex
 * depth is back to 0.
 */
#include "platform/share_privilege.h"

#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "platform/sdk_mutex.h"
#include "support/command_output.h"
#include "support/scratch_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using SDK::SharePrivilege;
using Names = std::vector<std::string>;

namespace {

struct Split {
    Names local_users, ldap_users, domain_users, local_groups, ldap_groups, domain_groups;
};

// The output arguments go by position, users before groups and each in the order local, LDAP,
// domain. All six have the same type, so the compiler would not notice a swap.
Split SplitOf(const std::string& text)
{
    Split s;
    SplitPrivilegeList(text, s.local_users, s.ldap_users, s.domain_users, s.local_groups, s.ldap_groups,
                       s.domain_groups);
    return s;
}

// One share, "docs", with both the skip-SMB and the recycle bin bit set, so a test can tell
// whether changing one bit disturbs the other. The read-write list is unsorted on purpose of the
// sorting checks in the Load test.
appliance::Description Appliance()
{
    appliance::Description d;
    d.shares = {{"docs", "", "/volume1/docs", appliance::kShareSkipSmbPerm | appliance::kShareRecycleBin,
                 "zed,alice,@staff,CORP\\bob", "x@ldap.org,@team@ldap.org", "@CORP\\guests", "", ""}};
    return d;
}

// Returns a copy, because FindShare points into the description held by the local `d`, which may
// go away on return. Null means there is no description or no such share.
std::shared_ptr<const appliance::Share> Stored(const std::string& name)
{
    auto d = appliance::CurrentDescription();
    const appliance::Share* share = d ? d->FindShare(name) : nullptr;
    return share ? std::make_shared<appliance::Share>(*share) : nullptr;
}

} // namespace

TEST(SharePrivilegeText, ItemsGoToTheirCategory)
{
    struct Case {
        const char* text;
        Names local_users, ldap_users, domain_users, local_groups, ldap_groups, domain_groups;
    } cases[] = {
        {",,amy,,@staff,", {"amy"}, {}, {}, {"staff"}, {}, {}},
        {"", {}, {}, {}, {}, {}, {}},
        {",,,", {}, {}, {}, {}, {}, {}},
        {"@", {}, {}, {}, {""}, {}, {}},
        {"@CORP\\staff,@team@ldap.org", {}, {}, {}, {}, {"team@ldap.org"}, {"CORP\\staff"}},
        {"x@ldap.org,CORP\\a@b,b,a", {"b", "a"}, {"x@ldap.org"}, {"CORP\\a@b"}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        Split got = SplitOf(c.text);
        EXPECT_EQ(c.local_users, got.local_users) << c.text;
        EXPECT_EQ(c.ldap_users, got.ldap_users) << c.text;
        EXPECT_EQ(c.domain_users, got.domain_users) << c.text;
        EXPECT_EQ(c.local_groups, got.local_groups) << c.text;
        EXPECT_EQ(c.ldap_groups, got.ldap_groups) << c.text;
        EXPECT_EQ(c.domain_groups, got.domain_groups) << c.text;
    }

    std::string item = "old";
    // Position 1 is the comma after "a"; it is skipped, "b" is taken, and 3 is the end of the
    // text. In "a,," only commas remain, so the end is returned again and the "b" left in `item`
    // is replaced by an empty string.
    EXPECT_EQ(3u, NextListItem("a,b", 1, item));
    EXPECT_EQ("b", item);
    EXPECT_EQ(3u, NextListItem("a,,", 1, item));
    EXPECT_EQ("", item);
}

TEST(SharePrivilegeText, JoinSortsPerListKeepsDuplicatesAndPutsUsersFirst)
{
    SharePrivilege p;
    p.Parse("b,a,b", nullptr, "@G@ldap,CORP\\d,u");
    EXPECT_EQ("b,a,b", p.JoinKind1()) << "Parse alone does not sort";
    EXPECT_EQ("", p.JoinKind2());
    p.Sort();
    EXPECT_EQ("a,b,b", p.JoinKind1());
    EXPECT_EQ("u,CORP\\d,@G@ldap", p.JoinKind3());

    // No Sort call follows, yet "CORP\\c" comes out ahead of the earlier "CORP\\d": ParseKind3
    // adds to the existing lists and leaves them in order.
    p.ParseKind3("@a,@CORP\\g,CORP\\c");
    EXPECT_EQ("u,CORP\\c,CORP\\d,@a,@G@ldap,@CORP\\g", p.JoinKind3());
}

TEST(SharePrivilegeText, HashIsMd5OfFlagAndJoins)
{
    SharePrivilege p;
    EXPECT_EQ("cfcd208495d565ef66e7dff9f98764da", p.GetHash()) << "md5 of \"0\"";

    p.Parse("a", "@g", "CORP\\x");
    // The hashed text is the flag digit "0" followed by the three joins. printf's %s keeps the
    // backslash literal, and cut leaves a newline after the 32 digits, hence the "\n" added on the
    // other side.
    EXPECT_EQ(CommandOutput("printf '%s' '0a@gCORP\\x' | md5sum | cut -c1-32"), p.GetHash() + "\n");

    SharePrivilege domain_only;
    SharePrivilege source;
    // Local names are mixed into both kinds of the source, so a copy that took more than the
    // domain lists would show in the joins.
    source.Parse("CORP\\u,local", nullptr, "@CORP\\g,@local");
    domain_only.CopyDomainFrom(source);
    EXPECT_EQ("CORP\\u", domain_only.JoinKind1()) << "only domain lists are taken";
    EXPECT_EQ("@CORP\\g", domain_only.JoinKind3());
    EXPECT_NE(SharePrivilege().GetHash(), domain_only.GetHash());

    domain_only.Clear();
    EXPECT_EQ(SharePrivilege().GetHash(), domain_only.GetHash());

    // Nothing separates the kinds: a name moved from kind 1 to kind 2 keeps it.
    SharePrivilege in_kind1, in_kind2;
    // Both objects hash the text "0a", so equal hashes do not prove equal privileges.
    in_kind1.Parse("a", nullptr, nullptr);
    in_kind2.Parse(nullptr, "a", nullptr);
    EXPECT_EQ(in_kind1.GetHash(), in_kind2.GetHash());
}

TEST(SharePrivilegePlatform, LoadSplitsTheRecordsListsByKind)
{
    ScratchRoot root;
    ASSERT_EQ(0, Appliance().Save());
    SharePrivilege p;
    ASSERT_EQ(0, p.Load("docs"));
    EXPECT_TRUE(p.IsSkipSmbPerm());
    EXPECT_EQ("alice,zed,CORP\\bob,@staff", p.JoinKind1()) << "read-write list, sorted";
    EXPECT_EQ("x@ldap.org,@team@ldap.org", p.JoinKind2()) << "read-only list";
    EXPECT_EQ("@CORP\\guests", p.JoinKind3()) << "no-access list";
    EXPECT_EQ((Names{"CORP\\bob"}), p.List(1, SharePrivilege::kDomainUsers));

    // The second load puts each name in again and sorts, so the copies end up side by side. A
    // caller that wants only the stored state has to start from an empty object.
    ASSERT_EQ(0, p.Load("docs"));
    EXPECT_EQ("alice,alice,zed,zed,CORP\\bob,CORP\\bob,@staff,@staff", p.JoinKind1())
        << "a load appends";

    SharePrivilege untouched;
    untouched.Parse("kept", nullptr, nullptr);
    // A failed load must leave the earlier lists alone and must give the mutex back on its error
    // path too.
    EXPECT_EQ(-1, untouched.Load("nosuch"));
    EXPECT_EQ("kept", untouched.JoinKind1());
    EXPECT_EQ(0u, SDK::sdk_mutex.Depth());
}

TEST(SharePrivilegePlatform, SaveWritesJoinsAndFlagBack)
{
    ScratchRoot root;
    ASSERT_EQ(0, Appliance().Save());
    SharePrivilege loaded;
    ASSERT_EQ(0, loaded.Load("docs"));

    // Domain lists and the flag from one object, the rest from another.
    SharePrivilege p;
    // This object never loads "docs", so its skip-SMB flag is still clear, while the stored share
    // has it set. Saving must therefore clear that one bit and keep the recycle bin bit.
    p.Parse("local", "reader", nullptr);
    SharePrivilege cleared;
    cleared.ParseKind3("CORP\\nobody");
    p.CopyDomainFrom(cleared);
    ASSERT_EQ(0, p.Save("docs"));

    auto stored = Stored("docs");
    ASSERT_TRUE(stored);
    EXPECT_EQ("local", stored->rw);
    EXPECT_EQ("reader", stored->ro);
    EXPECT_EQ("CORP\\nobody", stored->na);
    EXPECT_EQ(appliance::kShareRecycleBin, stored->status) << "flag cleared, other bits kept";

    SharePrivilege again;
    ASSERT_EQ(0, again.Load("docs"));
    // Reading the share back gives the same hash, so flag and lists survive the round trip. The
    // hash from before the save differs, which shows that the save changed something.
    EXPECT_EQ(p.GetHash(), again.GetHash());
    EXPECT_NE(loaded.GetHash(), again.GetHash());
}

TEST(SharePrivilegePlatform, SaveReportsEveryFailureAndLeavesTheShare)
{
    struct Case {
        const char* share;
        const char* failing; // injected SDK failure, or null
    } cases[] = {
        {"nosuch", nullptr},
        {"docs", "QOVAShareGet"},
        {"docs", "VLIBShareIsSkipSmbPermSet"},
        {"docs", "QOVAShareUpdate"},
    };
    for (const Case& c : cases) {
        // A new root for each case keeps the injected failure and the stored share of one case out
        // of the next.
        ScratchRoot root;
        appliance::Description d = Appliance();
        if (c.failing)
            d.failures[c.failing] = VLIB_ERR_IO;
        ASSERT_EQ(0, d.Save());
        // Taken after the fixture is saved and compared as whole file text, so any partial write
        // by the failing Save shows. The name "changed" is not in the fixture, so writing it could
        // not go unnoticed.
        std::string before = CommandOutput("cat '" + appliance::DescriptionPath() + "'");
        SharePrivilege p;
        p.Parse("changed", nullptr, nullptr);
        EXPECT_EQ(-1, p.Save(c.share)) << c.share << " " << (c.failing ? c.failing : "");
        EXPECT_EQ(before, CommandOutput("cat '" + appliance::DescriptionPath() + "'"));
        EXPECT_EQ(0u, SDK::sdk_mutex.Depth());
    }
}
