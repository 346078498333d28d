#include <gtest/gtest.h>

#include "adminapi/cgi_test_util.h"
#include "adminapi/handler_fixture.h"
#include "adminapi/tarnwell_handler.h"
#include "pkgctl/db/manager.h"
#include "pkgctl/package_stores.h"
#include "pkgctl/user_manager.h"
#include "support/standin_daemon.h"

namespace {

// The sample trees (appliance/web/sample_root.py --trees): alice's home
// root grants nobody anything by its ACL (only the full-control entry of the
// view's owner lets her in); files whose ACL or mode allow or deny her; a
// private folder (0700); removed nodes; a removed folder /lost that still
// holds a live file; nodes in the store only.
class PathPrivilegeTest : public HandlerTest {
protected:
    std::string SampleOptions() const override { return "--trees"; }
    void SetUp() override
    {
        HandlerTest::SetUp();
        ASSERT_EQ(InitializeDB(), 0);
    }

    // CheckPrivilege for `caller` on `path` of the view of account `owner`.
    bool Check(const char* caller, const char* owner, const std::string& path, bool write)
    {
        LogIn(caller);
        UserInfo target;
        UserInfo who;
        EXPECT_EQ(UserManager::GetUser(owner, target), 0);
        EXPECT_EQ(UserManager::GetUser(caller, who), 0);
        db::ViewDBInterface view;
        EXPECT_EQ(db::Manager::GetViewDB(target.view_id, view), 0);
        CapturedOutput out;
        cgi::CgiReply reply(out.stream());
        TarnwellHandler handler(reply, -1);
        return handler.CheckPrivilege(view, target, who, path, write);
    }
};

}  // namespace

TEST_F(PathPrivilegeTest, ReadAndWriteByTheChainOfAclsAndModes)
{
    StandInDaemon cache("memokeepd");
    ASSERT_TRUE(cache.Ready());
    const struct {
        const char* caller;
        const char* owner;
        const char* path;
        bool write;
        bool allowed;
    } cases[] = {
        {"alice", "alice", "/docs/report.txt", false, true},   // mode 644
        {"alice", "alice", "/docs/secret.txt", false, false},  // denied by its ACL
        {"alice", "alice", "/docs/shared.txt", false, true},   // allowed by its ACL (mode 600)
        {"alice", "alice", "/docs/broken.txt", false, false},  // unreadable ACL: mode 600 decides
        {"alice", "alice", "/private/plan.txt", false, false}, // folder 0700 not traversed
        {"alice", "alice", "/docs/ghost.txt", false, false},   // store only, mode 600
        {"alice", "alice", "/docs/old.txt", false, true},      // removed: judged by /docs
        {"alice", "alice", "/docs/nothing", false, true},      // unknown: judged by /docs
        {"alice", "alice", "/private/old.txt", false, false},  // removed: judged by /private
        {"alice", "alice", "/lost/found.txt", false, true},    // after the gap: by the root
        {"alice", "alice", "/", false, true},                  // the owner's full control
        {"alice", "alice", "/", true, true},
        {"alice", "alice", "/docs", true, false},              // readable, not writable
        {"alice", "alice", "/docs/shared.txt", true, false},
        {"bob", "alice", "/docs/report.txt", false, false},    // not the view's owner
        {"bob", "bob", "/notes.txt", false, true},
        {"admin", "alice", "/private/plan.txt", true, true},   // administrators pass
        // Not plain node paths: refused before any disk access.
        {"alice", "alice", "/docs/../docs/report.txt", false, false},
        {"alice", "alice", "", false, false},
        {"alice", "alice", "docs/report.txt", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Check(c.caller, c.owner, c.path, c.write), c.allowed)
            << c.caller << " " << c.path << (c.write ? " write" : " read");
}

TEST_F(PathPrivilegeTest, ACallerThatCannotBeLoadedIsDenied)
{
    // No cache daemon: nobody is loaded, so nobody passes (never uid 0).
    EXPECT_FALSE(Check("alice", "alice", "/docs/report.txt", false));
    EXPECT_FALSE(Check("alice", "alice", "/", false));
    StandInDaemon cache("memokeepd", {"get_user=ack-minus-one"});
    ASSERT_TRUE(cache.Ready());
    EXPECT_FALSE(Check("alice", "alice", "/docs/report.txt", false));
    EXPECT_TRUE(Check("admin", "alice", "/docs/report.txt", false));
}
