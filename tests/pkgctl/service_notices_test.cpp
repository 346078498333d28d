#include "pkgctl/user_change_notices.h"

#include "pkgctl/session_id_log.h"
#include "support/log_capture.h"
#include "sync_fixture.h"

namespace {

using UserChangeNotices = SyncAppliance;

// The two daemons get different forms of one change. For mirrord, enabling type 1 is action 1,
// enabling type 3 is action 0, and disabling type 3 is action 2. For peerlinkd the types become
// "share" and "normal", and the action a word. Both messages say "photo", although the row is
// stored as "@photo".
TEST_F(UserChangeNotices, BothDaemonsReceiveTheExactMessages)
{
    StandInDaemon mirrord("mirrord");
    StandInDaemon peerlinkd("peerlinkd");
    ASSERT_TRUE(mirrord.Ready());
    ASSERT_TRUE(peerlinkd.Ready());

    ASSERT_EQ(0, NotifyUserChange("photo", 1, true));
    ASSERT_EQ(0, NotifyUserChange("dave", 3, true));
    EXPECT_EQ(Rows(), "@photo|0|1|0|0|1|" + volume_ + "/photo\n" + "dave|0|2|1040|102|3|" + volume_ +
                          "/homes/dave/Tarnwell\n3\n");
    // Disabling a user without a row still succeeds, and both daemons are told, as the third entry
    // of each list below shows.
    ASSERT_EQ(0, NotifyUserChange("alice", 3, false));  // no row: nothing to take away
    ASSERT_EQ(0, NotifyUserChange("dave", 3, false));
    // The last line of Rows() stays 3 after dave's row is gone: it grew with each added row but
    // does not shrink on removal.
    EXPECT_EQ(Rows(), "@photo|0|1|0|0|1|" + volume_ + "/photo\n3\n");

    EXPECT_EQ(mirrord.RequestValues(4), (std::vector<std::string>{
                                    CompactJson(R"({"action": 1, "user_name": "photo", "user_type": 1})"),
                                    CompactJson(R"({"action": 0, "user_name": "dave", "user_type": 3})"),
                                    CompactJson(R"({"action": 2, "user_name": "alice", "user_type": 3})"),
                                    CompactJson(R"({"action": 2, "user_name": "dave", "user_type": 3})"),
                                }));
    EXPECT_EQ(peerlinkd.RequestValues(4),
              (std::vector<std::string>{
                  CompactJson(R"({"action": "reload_list",
                              "user_list": [{"user_name": "photo", "type": "share", "action": "enable"}]})"),
                  CompactJson(R"({"action": "reload_list",
                              "user_list": [{"user_name": "dave", "type": "normal", "action": "enable"}]})"),
                  CompactJson(R"({"action": "reload_list",
                              "user_list": [{"user_name": "alice", "type": "normal", "action": "disable"}]})"),
                  CompactJson(R"({"action": "reload_list",
                              "user_list": [{"user_name": "dave", "type": "normal", "action": "disable"}]})"),
              }));
}

// peerlinkd runs throughout, so its empty record list at the end shows that nothing was sent, not
// that nobody was listening.
TEST_F(UserChangeNotices, ASyncServerThatFailsOrRefusesKeepsTheClientDaemonUninformed)
{
    StandInDaemon peerlinkd("peerlinkd");
    ASSERT_TRUE(peerlinkd.Ready());
    {
        // This daemon lives only in the inner block; after it, the same call meets no server at
        // all.
        StandInDaemon mirrord("mirrord");
        ASSERT_TRUE(mirrord.Ready());
        for (const char* mode : {"refusal", "no-result", "no-reply", "cut-reply", "refuse"}) {
            mirrord.SetModes({mode});
            EXPECT_EQ(-1, NotifyUserChange("photo", 1, true)) << mode;
        }
        // An account the sync server does not know is refused too.
        mirrord.SetModes({});
        EXPECT_EQ(-1, NotifyUserChange("nobody", 0, true));
        // The recorded reply shows that the server itself answered -1 for this name, so the
        // failure is not one of the broken modes above.
        EXPECT_EQ(mirrord.Records(5).back()["reply"]["result"].asInt(), -1);
    }
    EXPECT_EQ(-1, NotifyUserChange("photo", 1, true)) << "no sync server at all";
    EXPECT_EQ(Rows(), "1\n");
    EXPECT_TRUE(peerlinkd.Records().empty());
}

// The server is asked first, so -1 does not mean that nothing changed: photo's row is already
// there and is not taken back. A caller must not treat this failure as a rollback.
TEST_F(UserChangeNotices, AClientDaemonThatIsAwayFailsAfterTheChangeIsMade)
{
    StandInDaemon mirrord("mirrord");
    ASSERT_TRUE(mirrord.Ready());
    EXPECT_EQ(-1, NotifyUserChange("photo", 1, true));
    EXPECT_EQ(Rows(), "@photo|0|1|0|0|1|" + volume_ + "/photo\n2\n");
}

// The sync server gets the whole session id; the log shows only its prefix.
TEST_F(UserChangeNotices, ADroppedSessionIsLoggedByItsPrefix)
{
    StandInDaemon mirrord("mirrord");
    ASSERT_TRUE(mirrord.Ready());
    const std::string session = "0123abcd4567ef890123abcd4567ef89";
    std::string log;
    {
        LogCapture capture(root_, "service_ctrl_debug");
        ASSERT_TRUE(capture.Ok());
        int64_t result = -1;
        EXPECT_EQ(0, AskSyncServer(MakeDropSessionRequest(session), result));
        // Copied out here because the capture ends with this block.
        log = capture.Text();
    }
    EXPECT_EQ(mirrord.RequestValues(1),
              std::vector<std::string>{CompactJson(R"({"action": 4, "session_id": ")" + session + "\"}")});
    EXPECT_NE(log.find("mirrord << {\"action\": 4, \"session_id\": \"" + SessionIdForLog(session) + "\"}"),
              std::string::npos)
        << log;
    // The digits after the logged prefix must appear nowhere in the captured text, so a second log
    // line that printed the whole id would fail here too.
    EXPECT_EQ(log.find(session.substr(kLoggedSessionIdDigits)), std::string::npos) << log;
}

} // namespace
