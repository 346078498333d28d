/*
 * Tests the small questions about domain, LDAP, home services, workgroup and administrators that
 * are answered by single platform calls. Each test saves a description, asks, then makes the calls
 * fail and asks again: yes-or-no questions must turn to false and texts to an empty string. The
 * failures of text and membership calls must also leave a log line with the call's name and error
 * code. Several tests end by checking that the SDK mutex is free again.
 */
#include "platform/directory_facts.h"

#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "platform/directory_service.h"
#include "platform/sdk_mutex.h"
#include "support/log_capture.h"
#include "support/scratch_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace appliance;

// Compares two tests of the domain state. SDK::IsDomainJoined wants both flags to be 1, while
// IsDomainEnabled accepts other non-zero values, so the flags {2, 1} give false from the first and
// true from the second.
TEST(DirectoryFacts, DomainAndLdapStateTakeOnlyTheValueOne)
{
    ScratchRoot root;
    // Flags, where given, decide over the joined switch: a joined appliance with {1, 0} counts as
    // neither joined nor enabled. The last two cases fail one call each, and the answer that does
    // not depend on it must stay true.
    const struct {
        bool joined;
        std::vector<int> flags;
        bool ldap_bound;
        const char* failing;
        bool domain_joined, domain_enabled, ldap_binded;
    } cases[] = {
        {true, {}, true, "", true, true, true},
        {true, {1, 0}, false, "", false, false, false},
        {true, {0, 1}, false, "", false, false, false},
        {true, {2, 1}, false, "", false, true, false}, // the plain test takes any non-zero flag
        {false, {}, false, "", false, false, false},
        {true, {}, true, "WINIQuery1", false, false, true},
        {true, {}, true, "QOVALDAPIsBinded", true, true, false},
    };
    for (const auto& c : cases) {
        // New for each case, so that flags and failures of one case do not reach the next.
        Description d;
        d.directory.domain_joined = c.joined;
        d.directory.domain_name = "EXAMPLE";
        d.directory.domain_flags = c.flags;
        d.directory.ldap_bound = c.ldap_bound;
        if (*c.failing)
            d.failures[c.failing] = VLIB_ERR_IO;
        ASSERT_EQ(0, d.Save());
        // Prints the first two flags, so a case with flags needs at least two of them.
        const std::string where = std::string(c.joined ? "joined " : "") + c.failing + " flags " +
                                  (c.flags.empty() ? "-" : std::to_string(c.flags[0]) + std::to_string(c.flags[1]));
        EXPECT_EQ(c.domain_joined, SDK::IsDomainJoined()) << where;
        EXPECT_EQ(c.domain_enabled, IsDomainEnabled()) << where;
        EXPECT_EQ(c.ldap_binded, SDK::IsLdapBinded()) << where;
    }
    EXPECT_EQ(0u, SDK::sdk_mutex.Depth());
}

// Counts through the four combinations, with bit 0 for domain users and bit 1 for LDAP users. Mask
// 2, for example, turns on LDAP homes alone, which shows that neither answer reads the other's
// switch.
TEST(DirectoryFacts, HomeServicesPerAccountKind)
{
    ScratchRoot root;
    for (int mask = 0; mask < 4; ++mask) {
        Description d;
        d.home_service.domain = mask & 1;
        d.home_service.ldap = mask & 2;
        ASSERT_EQ(0, d.Save());
        EXPECT_EQ(bool(mask & 1), SDK::IsDomainUserHomeEnabled()) << mask;
        EXPECT_EQ(bool(mask & 2), SDK::IsLdapUserHomeEnabled()) << mask;
    }
    Description failing;
    // Everything is switched on, so a false answer can come from nothing but the failing call.
    failing.home_service = {true, true, true};
    failing.failures["QOVAServiceUserHomeIsEnabled"] = VLIB_ERR_IO;
    ASSERT_EQ(0, failing.Save());
    EXPECT_FALSE(SDK::IsDomainUserHomeEnabled());
    EXPECT_FALSE(SDK::IsLdapUserHomeEnabled());
}

// Checks the texts first with a working platform, then with four failing calls, and last for an
// appliance outside a domain. The log is read once at the end and must hold the lines of both
// failing rounds.
TEST(DirectoryFacts, TextsAndTheirFailureLines)
{
    ScratchRoot root;
    LogCapture log(root, "default_component");
    Description d;
    d.directory.domain_joined = true;
    d.directory.domain_name = "EXAMPLE";
    d.directory.domain_sid = "S-1-5-21-3623811015-3361044348-30300820";
    d.directory.ldap_bound = true;
    d.directory.ldap_login_suffix = "@ldap.example.org";
    d.directory.workgroup = "OFFICE";
    const struct {
        const char* uri;
        const char* server;
    } uris[] = {
        {"ldaps://ldap.example.org:636", "ldap.example.org:636"},
        {"ldap://a://b", "a://b"},
        {"ldap.example.org", "ldap.example.org"},
        {"", ""},
    };
    for (const auto& u : uris) {
        d.directory.ldap_uri = u.uri;
        ASSERT_EQ(0, d.Save());
        EXPECT_EQ(u.server, SDK::GetLdapServer()) << u.uri;
    }
    EXPECT_EQ("OFFICE", SDK::GetWorkgroup());
    EXPECT_EQ("S-1-5-21-3623811015-3361044348-30300820", SDK::GetDomainSid());
    EXPECT_EQ("@ldap.example.org", SDK::GetLdapLoginSuffix());

    // The texts stay set in the description, so the empty answers below stem from the failures.
    d.failures = {{"QOVAWorkgroupGet", VLIB_ERR_IO},
                  {"QOVAWinsDomSIDGet", VLIB_ERR_IO},
                  {"QOVALDAPUriGet", VLIB_ERR_IO},
                  {"QOVALDAPLoginSuffixGet", VLIB_ERR_IO}};
    ASSERT_EQ(0, d.Save());
    EXPECT_EQ("", SDK::GetWorkgroup());
    EXPECT_EQ("", SDK::GetDomainSid());
    EXPECT_EQ("", SDK::GetLdapServer());
    EXPECT_EQ("", SDK::GetLdapLoginSuffix());
    // The second way to have no SID: the call works again, but the appliance is not joined. The
    // SID is still in the description and must not be given out.
    d.failures.clear();
    d.directory.domain_joined = false;
    ASSERT_EQ(0, d.Save());
    EXPECT_EQ("", SDK::GetDomainSid()) << "not joined";

    std::string text = log.Text();
    for (const char* call : {"QOVAWorkgroupGet", "QOVALDAPUriGet", "QOVALDAPLoginSuffixGet"})
        EXPECT_NE(std::string::npos, text.find(std::string(call) + ": Error code 2304\n")) << call << "\n" << text;
    // The SID call failed twice for different reasons, so two codes are expected: 2304 from the
    // forced failure and 256 from the appliance that is not joined.
    EXPECT_NE(std::string::npos, text.find("QOVAWinsDomSIDGet: Error code 2304\n")) << text;
    EXPECT_NE(std::string::npos, text.find("QOVAWinsDomSIDGet: Error code 256\n")) << text;
    EXPECT_EQ(0u, SDK::sdk_mutex.Depth());
}

// Admin is listed in the group, boss has it as primary group 101, and alice, with primary group
// 100, has neither. Both kinds of membership must count.
TEST(DirectoryFacts, AdministratorsGroupMembership)
{
    ScratchRoot root;
    LogCapture log(root, "default_component");
    Description d;
    d.users = {{"admin", 1024, 100, "/h/admin", kLocalAccount, 0, false},
               {"alice", 1025, 100, "/h/alice", kLocalAccount, 0, false},
               {"boss", 1026, 101, "/h/boss", kLocalAccount, 0, false}};
    d.groups = {{"administrators", 101, kLocalAccount, {"admin"}}};
    ASSERT_EQ(0, d.Save());
    EXPECT_TRUE(SDK::IsAdminGroupMember("admin"));
    EXPECT_TRUE(SDK::IsAdminGroupMember("boss")) << "primary group";
    EXPECT_FALSE(SDK::IsAdminGroupMember("alice"));

    // Admin was a member a moment ago, so the false answer shows that a failed call does not count
    // as membership.
    d.failures["VLIBGroupIsAdminGroupMem"] = VLIB_ERR_IO;
    ASSERT_EQ(0, d.Save());
    EXPECT_FALSE(SDK::IsAdminGroupMember("admin"));
    EXPECT_NE(std::string::npos, log.Text().find("VLIBGroupIsAdminGroupMem(admin): Error code 2304\n"));
}
