/*
 * Checks what WriteAuditLogs stores for a list of records and that it leaves the handler's stores
 * closed. Each test sends its entries through a handler for the fixture's current request, then
 * reads the rows back from log-db.sqlite, so the assertions rest on stored data. A test that needs
 * another user has to log in before it writes.
 */
#include <algorithm>
#include "adminapi/handler_fixture.h"
#include "adminapi/tarnwell_handler.h"
#include "pkgctl/package_stores.h"

class AuditTest : public HandlerTest {
protected:
    // Runs WriteAuditLogs on a handler of the current request.
    void Write(std::vector<db::Log> records, bool open_first)
    {
        CapturedOutput out;
        cgi::CgiReply reply(out.stream());
        TarnwellHandler handler(reply, -1);
        ASSERT_TRUE(handler.IsAuthorized());
        // The handler has to close the stores both when the caller opened them and when it did
        // not.
        if (open_first) {
            ASSERT_EQ(InitializeDB(), 0);
        }
        handler.WriteAuditLogs(records);
        EXPECT_FALSE(handler.db_opened());
    }
    static db::Log Entry(const char* name)
    {
        db::Log entry;
        entry.type = 7;
        entry.s_args = {name};
        entry.p_args = {"1"};
        return entry;
    }
    std::string Log()
    {
        return Sql("log-db.sqlite", "SELECT uid, username, s_args FROM log ORDER BY id");
    }
};

TEST_F(AuditTest, RecordsAreStampedWithTheLoginUser)
{
    Write({Entry("a"), Entry("b")}, false);
    std::string log = Log();
    EXPECT_NE(log.find("1024|admin|"), std::string::npos) << log;
    // The query output ends each row with a newline, so two newlines mean two stored entries.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

TEST_F(AuditTest, UserMissingFromTheUserDatabaseGetsUidZero)
{
    // "bob" is an appliance user without a sync account.
    std::string description = root_.Under("/etc/tw-appliance/appliance.json");
    std::string command = "python3 -c \"import json;p='" + description +
                          "';d=json.load(open(p));d['users'].append({'name':'bob','uid':1030});"
                          "json.dump(d,open(p,'w'))\"";
    ASSERT_EQ(std::system(command.c_str()), 0);
    LogIn("bob");
    Write({Entry("x")}, false);
    EXPECT_NE(Log().find("0|bob|"), std::string::npos) << Log();
}

TEST_F(AuditTest, EmptyListOnlyClosesTheStores)
{
    // Opening first matters here: with no record to write, an early return would leave the stores
    // open and fail the check in Write.
    Write({}, true);
    EXPECT_EQ(Log(), "");
}
