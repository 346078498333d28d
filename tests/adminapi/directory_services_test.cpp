/*
 * Checks the reply of the directory_service_status_get action for different appliance versions,
 * domain joins and LDAP binds. A table row is saved to the scratch appliance by SetAppliance, Ask
 * runs one request through the handler, and the JSON that comes back is compared with the row. One
 * test covers the successful replies and what the cache daemon was asked, the other the failures,
 * which share one error key and severity.
 */
#include <cstdio>
#include <map>
#include <string>

#include "adminapi/handler_fixture.h"
#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "support/standin_daemon.h"

namespace {

class DirectoryServicesTest : public HandlerTest {
protected:
    // The sample appliance at `version` ("" keys left out), joined to CORP
    // (trusting TRUST) and bound to ldap.example as asked.
    void SetAppliance(const char* major, const char* minor, bool domain, bool ldap,
                      std::map<std::string, int> failures = {})
    {
        appliance::Description description = *appliance::CurrentDescription();
        auto& version = description.kv_files["/etc.factory/VERSION"];
        // The copied description can still carry version keys, which would fill in for a key the
        // case means to leave out.
        version.clear();
        if (*major)
            version["majorversion"] = major;
        if (*minor)
            version["minorversion"] = minor;
        description.directory.domain_joined = domain;
        description.directory.domain_name = "CORP";
        description.directory.trusted_domains = {"TRUST"};
        description.directory.ldap_bound = ldap;
        description.directory.ldap_domain = "ldap.example";
        description.failures = failures;
        // Saving adds keys to the file; a key left out must be gone.
        std::remove(root_.Under("/etc.factory/VERSION").c_str());
        // A failed ASSERT leaves only this helper; the calling test records the failure and runs
        // on.
        ASSERT_EQ(0, description.Save());
    }
    Json::Value Ask()
    {
        Form("action=directory_service_status_get");
        return Run();
    }
};

// Names({}) gives an empty array, which does not equal a null value, so "nothing to list" and "no
// list at all" stay distinct expectations.
Json::Value Names(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    Json::Value names(Json::arrayValue);
    for (const auto& [name, type] : entries) {
        Json::Value entry;
        entry["display"] = name;
        entry["type"] = type;
        entry["value"] = name;
        names.append(entry);
    }
    return names;
}

}  // namespace

TEST_F(DirectoryServicesTest, DomainsFirstThenLdapFromVersionFourTwo)
{
    StandInDaemon cache("memokeepd");
    ASSERT_TRUE(cache.Ready());
    struct Case {
        const char* major;
        const char* minor;
        bool domain;
        bool ldap;
        Json::Value names;  // null: no "domain_names"
    } cases[] = {
        {"4", "1", true, true, Json::Value()},
        {"3", "9", true, true, Json::Value()},
        {"4", "2", false, false, Names({})},
        {"4", "2", true, false, Names({{"CORP", "domain"}, {"TRUST", "domain"}})},
        {"4", "2", false, true, Names({{"ldap.example", "ldap"}})},
        {"5", "0", true, true, Names({{"CORP", "domain"}, {"TRUST", "domain"}, {"ldap.example", "ldap"}})},
    };
    for (const Case& c : cases) {
        SetAppliance(c.major, c.minor, c.domain, c.ldap);
        // Alice may ask: the pages offer the list to every user.
        LogIn("alice");
        Json::Value reply = Ask();
        std::string what = std::string(c.major) + "." + c.minor;
        EXPECT_EQ(true, reply["success"]) << what << reply;
        // The null default lets a missing member be compared with the null of the rows before 4.2.
        EXPECT_EQ(c.names, reply.get("domain_names", Json::Value())) << what << reply;
        // The size rules out extra members: 1 is "success" alone, 2 is "success" with
        // "domain_names".
        EXPECT_EQ(c.names.isNull() ? 1u : 2u, reply.size()) << what << reply;
    }
    // The cache daemon was asked for the domains only while joined.
    std::vector<Json::Value> seen = cache.Records();
    // The two records come from the joined rows 4.2 and 5.0. The rows 4.1 and 3.9 are joined as
    // well, so the count also shows that an older version asks the daemon nothing.
    ASSERT_EQ(2u, seen.size());
    for (const Json::Value& record : seen)
        EXPECT_EQ("list_domain_name", record["action"].asString());
}

TEST_F(DirectoryServicesTest, WhatCannotBeReadIsASystemError)
{
    struct Case {
        const char* what;
        const char* major;
        const char* minor;
        bool domain;
        bool ldap;
        std::map<std::string, int> failures;
    } cases[] = {
        {"no major version", "", "2", false, false, {}},
        {"no minor version", "4", "", false, false, {}},
        {"cache daemon absent", "4", "2", true, false, {}},
        {"LDAP name refused", "4", "2", false, true, {{"QOVALDAPDomainName", VLIB_ERR_IO}}},
    };
    for (const Case& c : cases) {
        SetAppliance(c.major, c.minor, c.domain, c.ldap, c.failures);
        Json::Value reply = Ask();
        EXPECT_EQ(false, reply["success"]) << c.what << reply;
        EXPECT_EQ("err_sys", reply["errinfo"]["key"]) << c.what << reply;
        EXPECT_EQ("warning", reply["errinfo"]["sec"]) << c.what << reply;
        EXPECT_FALSE(reply.isMember("domain_names")) << c.what;
    }
}
