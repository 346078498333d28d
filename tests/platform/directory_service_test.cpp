/*
 * Tests the functions that say whether a domain, LDAP and the home folders of their users are
 * switched on, and the one that lists the domains. The description is changed and saved step by
 * step, and most steps build on the state left by the one before. A failing platform call must
 * read as "off" in the yes-or-no tests and as -1 with an untouched list in the enumeration.
 */
#include "platform/directory_service.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "support/scratch_root.h"

using namespace appliance;

TEST(DirectoryService, StateTests)
{
    ScratchRoot root;
    Description d;
    struct Case {
        std::vector<int> flags;
        bool enabled;
    };
    // Both flags have to be non-zero, whatever their value or sign: {0, 1} is off, {-1, 7} is on.
    const Case cases[] = {{{1, 0}, false}, {{0, 1}, false}, {{0, 0}, false}, {{1, 1}, true}, {{2, 3}, true},
                          {{-1, 7}, true}};
    for (const Case& c : cases) {
        d.directory.domain_flags = c.flags;
        ASSERT_EQ(d.Save(), 0);
        EXPECT_EQ(IsDomainEnabled(), c.enabled) << c.flags[0] << "," << c.flags[1];
    }
    // The flags are still {-1, 7} from the last case, which counted as on, so the false answer
    // comes from the failure.
    d.failures = {{"WINIQuery1", VLIB_ERR_IO}};
    ASSERT_EQ(d.Save(), 0);
    EXPECT_FALSE(IsDomainEnabled());

    // Starts from an empty description, which drops the flags and the failure together.
    d = Description();
    d.directory.ldap_bound = true;
    // The second value is for domain users and the third for LDAP users. Swapping them further
    // down shows that each function reads its own.
    d.home_service = {true, true, false};
    ASSERT_EQ(d.Save(), 0);
    EXPECT_TRUE(IsLdapEnabled());
    EXPECT_TRUE(IsDomainUserHomeEnabled());
    EXPECT_FALSE(IsLdapUserHomeEnabled());
    d.home_service = {true, false, true};
    ASSERT_EQ(d.Save(), 0);
    EXPECT_FALSE(IsDomainUserHomeEnabled());
    EXPECT_TRUE(IsLdapUserHomeEnabled());

    // A failing platform answers -1: neither test takes it for "on".
    d.failures = {{"QOVAServiceUserHomeIsEnabled", VLIB_ERR_IO}};
    ASSERT_EQ(d.Save(), 0);
    EXPECT_FALSE(IsLdapUserHomeEnabled());
    EXPECT_FALSE(IsDomainUserHomeEnabled());
    // LDAP is still bound in the description, so a correct "off" has to come from checking for the
    // failure.
    d.failures = {{"QOVALDAPIsBinded", VLIB_ERR_IO}};
    ASSERT_EQ(d.Save(), 0);
    EXPECT_FALSE(IsLdapEnabled()); // -1 is a failure, not "bound"
    d.directory.ldap_bound = false;
    d.failures.clear();
    ASSERT_EQ(d.Save(), 0);
    EXPECT_FALSE(IsLdapEnabled());
}

// Found domains are appended, the joined one first and the trusted ones after it.
TEST(DirectoryService, EnumAllDomains)
{
    ScratchRoot root;
    Description d;
    d.directory.domain_joined = true;
    d.directory.domain_name = "CORP";
    d.directory.trusted_domains = {"EAST", "WEST"};
    ASSERT_EQ(d.Save(), 0);
    std::list<std::string> domains = {"before"};
    ASSERT_EQ(EnumAllDomains(domains), 0);
    EXPECT_EQ(domains, (std::list<std::string>{"before", "CORP", "EAST", "WEST"}));

    // No trusted domain: the joined one alone.
    d.directory.trusted_domains.clear();
    ASSERT_EQ(d.Save(), 0);
    // Needed because the function adds to what is there; the names of the first call would
    // otherwise stay in front.
    domains.clear();
    ASSERT_EQ(EnumAllDomains(domains), 0);
    EXPECT_EQ(domains, (std::list<std::string>{"CORP"}));

    // Here the question whether a domain is joined fails. Further down that works and the listing
    // itself fails, and both must leave the list alone.
    d.failures = {{"WINIQuery1", VLIB_ERR_IO}};
    ASSERT_EQ(d.Save(), 0);
    domains = {"kept"};
    EXPECT_EQ(EnumAllDomains(domains), -1);
    EXPECT_EQ(domains, (std::list<std::string>{"kept"}));

    d.failures = {{"QOVAWinsEnumAllDomains", VLIB_ERR_IO}};
    ASSERT_EQ(d.Save(), 0);
    EXPECT_EQ(EnumAllDomains(domains), -1);
    EXPECT_EQ(domains, (std::list<std::string>{"kept"}));

    // Not joined: nothing to list.
    d = Description();
    ASSERT_EQ(d.Save(), 0);
    // Being in no domain is a success without names, not an error, so the result is 0 and the list
    // stays as it is.
    ASSERT_EQ(EnumAllDomains(domains), 0);
    EXPECT_EQ(domains, (std::list<std::string>{"kept"}));
}
