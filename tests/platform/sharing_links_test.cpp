/*
 * Checks the lookup of sharing link ids, the external address and port, and the remote connection
 * texts against descriptions saved under a ScratchRoot. Each case saves its own description before
 * the call, since the SDK functions answer from what is stored. Output arguments start with marker
 * values, which shows whether a call wrote them or left them alone on failure.
 */
#include "platform/sharing_links.h"

#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "platform/sdk_mutex.h"
#include "support/scratch_root.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Holds a single link, kind 1, owned by alice, for "/docs/a.txt". The tests vary only the build
// number around it.
appliance::Description WithBuild(const std::string& build)
{
    appliance::Description d;
    d.kv_files = {{"/etc.factory/qovainfo.conf", {{"unique", "model_x9"}}},
                  {"/etc.factory/VERSION",
                   {{"buildnumber", build}, {"majorversion", "6"}, {"minorversion", "2"}, {"smallfixnumber", "0"}}}};
    d.sharing.links = {{1, "alice", "/docs/a.txt", "Ab12"}};
    return d;
}

} // namespace

TEST(SharingLinks, LinkIdsByBuildAndLink)
{
    ScratchRoot root;
    // Result 0 delivers the id, 1 means the build is too old and 2 means no link was obtained. The
    // limit lies between 5532 and 5533, and it counts only when check_version is true: 5532
    // without the check still finds "Ab12". For results 1 and 2 the caller's id stays as it was.
    const struct {
        const char* build;
        bool check_version;
        int kind;
        const char* path;
        int result;
        const char* id;
    } cases[] = {
        {"5533", true, 1, "/docs/a", 0, "Ab12"},  // path + ".txt"
        {"5532", true, 1, "/docs/a", 1, "kept"},  // the library is not asked
        {"5532", false, 1, "/docs/a", 0, "Ab12"},
        {"55x3", true, 1, "/docs/a", 2, "kept"},  // build number unreadable
        {"5600", true, 2, "/docs/a", 2, "kept"},  // another kind: no link
        {"5600", true, 1, "/docs/b", 2, "kept"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(0, WithBuild(c.build).Save());
        std::string id = "kept";
        EXPECT_EQ(c.result, SDK::GetSharingLinkId(c.kind, "alice", c.path, ".txt", c.check_version, id))
            << c.build << " " << c.path;
        EXPECT_EQ(c.id, id) << c.build << " " << c.path;
    }
    // With the version check off, the 2 can only come from the injected library failure, and the
    // mutex must be free afterwards.
    appliance::Description failing = WithBuild("5600");
    failing.failures = {{"SharingLinkGet", VLIB_ERR_IO}};
    ASSERT_EQ(0, failing.Save());
    std::string id;
    EXPECT_EQ(2, SDK::GetSharingLinkId(1, "alice", "/docs/a", ".txt", false, id));
    EXPECT_EQ(0u, SDK::sdk_mutex.Depth());
}

TEST(SharingLinks, ExternalAccessFallsBackToTheAdministrationPort)
{
    ScratchRoot root;
    // The port follows the https setting. When the chosen one is empty, the fallback is 5000 for
    // http or 5001 for https, and the other protocol's port is not used: http "" with https "8443"
    // gives "5000".
    const struct {
        bool https;
        const char* http, *https_port;
        const char* port;
    } cases[] = {
        {false, "8080", "8443", "8080"},
        {true, "8080", "8443", "8443"},
        {false, "", "8443", "5000"},
        {true, "8080", "", "5001"},
    };
    for (const auto& c : cases) {
        appliance::Description d;
        d.sharing.external_address = "nas.example.org";
        d.sharing.https = c.https;
        d.sharing.external_http_port = c.http;
        d.sharing.external_https_port = c.https_port;
        ASSERT_EQ(0, d.Save());
        std::string address, port;
        // Starts as the opposite of the expected value, so the check fails if the call does not
        // write it.
        bool https = !c.https;
        SDK::GetExternalAccess(address, port, https);
        EXPECT_EQ("nas.example.org", address);
        EXPECT_EQ(c.https, https);
        EXPECT_EQ(c.port, port);
    }
    appliance::Description failing;
    failing.failures = {{"SharingHostInfoGet", VLIB_ERR_IO}};
    ASSERT_EQ(0, failing.Save());
    // When the host information cannot be read, all three outputs must keep these values.
    std::string address = "a", port = "p";
    bool https = true;
    SDK::GetExternalAccess(address, port, https);
    EXPECT_EQ("a", address);
    EXPECT_EQ("p", port);
    EXPECT_TRUE(https);
}

TEST(SharingLinks, RemoteConnectionTextsPassThrough)
{
    ScratchRoot root;
    appliance::Description d;
    ASSERT_EQ(0, d.Save());
    std::string a = "kept", b = "kept";
    // EXPECT_GT(0, x) asks for x below 0, so a connection that is not set up is reported as a
    // negative result.
    EXPECT_GT(0, SDK::GetRemoteConnectionInfo(a, b)) << "not set up";
    EXPECT_EQ("kept", a);
    d.sharing.remote_connection = {"relay-7", "eu.relay.example"};
    ASSERT_EQ(0, d.Save());
    EXPECT_EQ(0, SDK::GetRemoteConnectionInfo(a, b));
    EXPECT_EQ("relay-7", a);
    EXPECT_EQ("eu.relay.example", b);
}
