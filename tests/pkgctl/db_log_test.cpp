/*
 * Checks the log store: entries go in through the static InsertLog and come back through SearchLog
 * and CountLog under a filter, which also decides what a caller may see. Entries are told apart by
 * their times, so many checks compare lists of times, newest first unless whole_log is set. The
 * trimming rules are set and applied through static calls on the same store. Further tests cover
 * the text list decoder, a closed store, writers in several processes, failing scripts and a
 * missing root.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include "db_fixture.h"
#include "pkgctl/db/errors.h"
#include "pkgctl/db/text_list.h"

namespace {

class LogDbTest : public DbFixture {
protected:
    // A failed ASSERT in here leaves only this helper, and the calling test goes on.
    void Add(int type, const std::string& user, int uid, uint64_t view, int time,
             std::vector<std::string> s = {}, std::vector<std::string> p = {}, const std::string& share = "")
    {
        db::Log e;
        e.type = type;
        e.username = user;
        e.uid = uid;
        e.view_id = view;
        e.time = time;
        e.share_name = share;
        e.s_args = std::move(s);
        e.p_args = std::move(p);
        ASSERT_EQ(0, db::LogManager::InsertLog(e));
    }

    // Times of the entries a filter gives, in the order given.
    std::vector<int> Listed(const db::LogFilter& f)
    {
        std::vector<db::Log> out;
        // This has to be EXPECT: a fatal assertion returns without a value, which a function with
        // a result does not allow.
        EXPECT_EQ(0, log_.SearchLog(f, out));
        std::vector<int> times;
        for (const auto& e : out)
            times.push_back(e.time);
        return times;
    }

    // Without is_admin a filter with no user finds nothing, so the tests that are not about access
    // start from this one.
    static db::LogFilter Admin()
    {
        db::LogFilter f;
        f.is_admin = true;
        return f;
    }

    db::LogManager log_;
};

using Times = std::vector<int>;

TEST_F(LogDbTest, EntriesRoundTripAndComeNewestFirst)
{
    // Each element strains the stored text in its own way: quotes and a backslash, control
    // characters, bytes that are not UTF-8, an empty element and multibyte text. All must come
    // back byte for byte.
    std::vector<std::string> odd = {"/a \"quoted\" \\ path", "line\nbreak\t", "\xff\xfe not utf-8", "", "日本"};
    Add(4, "alice", 1001, 5, 100, odd, {"12", "0"}, "alice");
    Add(5, "bob", 1002, 6, 300);
    Add(7, "alice", 1001, 5, 200);
    std::vector<db::Log> out;
    ASSERT_EQ(0, log_.SearchLog(Admin(), out));
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(300, out[0].time);
    // Newest first puts time 100 last. The reference points into out, so it must not be used once
    // the next SearchLog refills the vector.
    const db::Log& e = out[2];
    EXPECT_EQ(4, e.type);
    EXPECT_EQ("alice", e.username);
    EXPECT_EQ(1001, e.uid);
    EXPECT_EQ(5u, e.view_id);
    EXPECT_EQ("alice", e.share_name);
    EXPECT_EQ(odd, e.s_args);
    EXPECT_EQ((std::vector<std::string>{"12", "0"}), e.p_args);

    db::LogFilter whole = Admin();
    whole.whole_log = true;
    EXPECT_EQ((Times{100, 200, 300}), Listed(whole));

    // Time 0 stands for now.
    time_t before = time(nullptr);
    Add(11, "", 0, 0, 0);
    ASSERT_EQ(0, log_.SearchLog(Admin(), out));
    // The store takes its own reading of the clock after this one, so the entry may be a second
    // later and equality would sometimes fail.
    EXPECT_GE(out[0].time, before);
    EXPECT_EQ(11, out[0].type);
}

TEST_F(LogDbTest, TextListsDecodeStandardJson)
{
    std::vector<std::string> out;
    // Blanks around elements are allowed and an escaped slash is a plain one. The two escapes d83d
    // and de00 are a surrogate pair for the single code point 1F600, which takes four bytes in
    // UTF-8.
    ASSERT_TRUE(db::DecodeTextList(" [ \"a\\/b\" , \"\\u00e9\\ud83d\\ude00\" ] ", out));
    EXPECT_EQ((std::vector<std::string>{"a/b", "\xc3\xa9\xf0\x9f\x98\x80"}), out);
    for (const char* bad : {"", "[", "[1]", "[\"a\"", "[\"a\",]", "{\"a\"}", "[\"a\"] x", "[\"\\q\"]"})
        EXPECT_FALSE(db::DecodeTextList(bad, out)) << bad;
    // out held two elements from the good list, so a failed decode clears it.
    EXPECT_TRUE(out.empty());
}

TEST_F(LogDbTest, FilterFields)
{
    Add(1, "alice", 1001, 5, 100, {"/Docs/Report.txt"});
    Add(4, "bob", 1002, 6, 200, {}, {"x\"y"});
    Add(5, "carol", 1003, 7, 300, {}, {}, "Photo");
    Add(6, "alice", 1001, 5, 400);
    Add(7, "dave", 1004, 8, 500);

    db::LogFilter f = Admin();
    f.view_id = 5;
    EXPECT_EQ((Times{400, 100}), Listed(f));

    f = Admin();
    // The keyword is a substring looked for without regard to case in the arguments, the share
    // name and the user name.
    f.keyword = "REPORT";
    EXPECT_EQ((Times{100}), Listed(f));
    // JSON text holds this quote with a backslash before it, so the match has to be made on the
    // decoded element.
    f.keyword = "x\"y";
    EXPECT_EQ((Times{200}), Listed(f));
    f.keyword = "phot";
    EXPECT_EQ((Times{300}), Listed(f));
    f.keyword = "alic";
    EXPECT_EQ((Times{400, 100}), Listed(f));
    // As an SQL wildcard this would match all five entries.
    f.keyword = "%";
    EXPECT_EQ(Times{}, Listed(f));

    f = Admin();
    // Both ends belong to the range: 200 and 400 are listed themselves.
    f.date_from = 200;
    f.date_to = 400;
    EXPECT_EQ((Times{400, 300, 200}), Listed(f));

    f = Admin();
    // The types are alternatives, and 99, which no entry has, adds nothing.
    f.types = {5, 6, 99};
    EXPECT_EQ((Times{400, 300}), Listed(f));

    f = Admin();
    f.limit = 2;
    // Of 500, 400, 300, 200, 100 the offset skips 500 and the limit takes the next two.
    f.offset = 1;
    EXPECT_EQ((Times{400, 300}), Listed(f));
    unsigned count = 0;
    ASSERT_EQ(0, log_.CountLog(f, count));
    EXPECT_EQ(5u, count) << "CountLog ignores limit and offset";
    f.types = {1};
    ASSERT_EQ(0, log_.CountLog(f, count));
    EXPECT_EQ(1u, count);

    // A row written by hand with a list that is not JSON still lists, and
    // the keyword search steps over it.
    Sql(db::LogDbPath(root_), "INSERT INTO log (type, time, s_args) VALUES (9, 600, 'not json');");
    f = Admin();
    // The word does stand in the raw column, but a list that cannot be decoded has no elements to
    // match.
    f.keyword = "json";
    EXPECT_EQ(Times{}, Listed(f));
    f.keyword.clear();
    f.types = {9};
    std::vector<db::Log> odd;
    ASSERT_EQ(0, log_.SearchLog(f, odd));
    ASSERT_EQ(1u, odd.size());
    EXPECT_TRUE(odd[0].s_args.empty());

    f = Admin();
    f.limit = -1;
    std::vector<db::Log> out;
    EXPECT_EQ(db::kErrInvalidArgument, log_.SearchLog(f, out));
}

TEST_F(LogDbTest, NonAdministratorsSeeOnlyTheirOwnEntries)
{
    Add(1, "alice", 1001, 5, 100);               // alice's view
    Add(16, "", 0, 5, 150);                      // the cleaner, in alice's view
    Add(4, "alice", 1001, 9, 200, {}, {}, "share");  // alice acting in a share
    Add(4, "bob", 1002, 9, 250, {}, {}, "share");    // bob in the same share
    Add(5, "bob", 1002, 6, 300);                 // bob's view

    db::LogFilter f;  // is_admin false by default
    f.username = "alice";
    f.uid = 1001;
    f.own_view_id = 5;
    // Alice sees 100 and 150 because they happened in her own view, whoever acted, and 200 because
    // she acted herself. Bob's 250 in the same share stays hidden.
    EXPECT_EQ((Times{200, 150, 100}), Listed(f));
    for (uint64_t view : {6, 9}) {
        // view_id only narrows what she may see: view 9 gives her own entry there and not Bob's,
        // and view 6 gives nothing.
        f.view_id = view;
        EXPECT_EQ(view == 9 ? Times{200} : Times{}, Listed(f)) << view;
    }
    f.view_id = 0;
    f.username = "ALICE";
    unsigned count = 0;
    ASSERT_EQ(0, log_.CountLog(f, count));
    EXPECT_EQ(3u, count);

    // A caller the user database does not know sees nothing.
    db::LogFilter nobody;
    // The cleaner's entry has an empty user name too, so an empty name must not count as a match.
    EXPECT_EQ(Times{}, Listed(nobody));
    nobody.uid = 1002;  // a uid alone is not enough
    EXPECT_EQ(Times{}, Listed(nobody));
}

TEST_F(LogDbTest, TrimRemovesTheOldestDueEntries)
{
    bool enabled = true;
    int value = 0;
    // Both rules start switched off but already carry a value: a million entries, and 30 days of
    // 86400 seconds.
    ASSERT_EQ(0, db::LogManager::GetLogDelCount(enabled, value));
    EXPECT_FALSE(enabled);
    EXPECT_EQ(1000000, value);
    ASSERT_EQ(0, db::LogManager::GetLogDelSpan(enabled, value));
    EXPECT_FALSE(enabled);
    EXPECT_EQ(2592000, value);
    EXPECT_EQ(db::kErrInvalidArgument, db::LogManager::SetLogDelCount(true, -1));

    int now = static_cast<int>(time(nullptr));
    for (int i = 0; i < 10; ++i)
        Add(1, "u", 1, 1, now - 1000 + i * 100);  // now-1000 .. now-100
    int deleted = -1;
    ASSERT_EQ(0, db::LogManager::DeleteLog(1000, deleted));
    EXPECT_EQ(0, deleted) << "no rule enabled, nothing due";

    ASSERT_EQ(0, db::LogManager::SetLogDelCount(true, 7));
    // Ten entries against a count of 7 leave three due. The argument caps one call, so this one
    // removes two and the next finds one; now - 700 is then the oldest.
    ASSERT_EQ(0, db::LogManager::DeleteLog(2, deleted));
    EXPECT_EQ(2, deleted);
    ASSERT_EQ(0, db::LogManager::DeleteLog(1000, deleted));
    EXPECT_EQ(1, deleted);
    db::LogFilter whole = Admin();
    whole.whole_log = true;
    EXPECT_EQ(now - 700, Listed(whole).front());

    // Span rule: entries older than 250 seconds are due, more than the count rule.
    ASSERT_EQ(0, db::LogManager::SetLogDelSpan(true, 250));
    // Of the seven left, now - 700 to now - 300 are older than 250 seconds, which makes five. The
    // entry at now - 200 has 50 seconds to spare on a slow run.
    ASSERT_EQ(0, db::LogManager::DeleteLog(1000, deleted));
    EXPECT_EQ(5, deleted);
    EXPECT_EQ((Times{now - 200, now - 100}), Listed(whole));
    ASSERT_EQ(0, db::LogManager::DeleteLog(0, deleted));
    EXPECT_EQ(0, deleted);
    EXPECT_EQ(db::kErrInvalidArgument, db::LogManager::DeleteLog(-1, deleted));

    // Without arguments the call empties the log whatever the rules say: neither remaining entry
    // was due.
    ASSERT_EQ(0, db::LogManager::DeleteLog());
    unsigned count = 1;
    ASSERT_EQ(0, log_.CountLog(Admin(), count));
    EXPECT_EQ(0u, count);
}

TEST_F(LogDbTest, ClosedStoreAnswersWithAnError)
{
    db::LogManager::Destroy();
    EXPECT_FALSE(db::LogManager::IsInitialized());
    db::Log e;
    EXPECT_EQ(db::kErrInvalidArgument, db::LogManager::InsertLog(e));
    unsigned count;
    EXPECT_EQ(db::kErrInvalidArgument, log_.CountLog(Admin(), count));
    // A failed Initialize does not stand in the way of the next one.
    EXPECT_NE(0, db::LogManager::Initialize(root_ + "/missing"));
    ASSERT_EQ(0, db::LogManager::Initialize(root_));
}

// Several processes write at once; a writer that holds the store for a
// while makes the others wait (busy timeout) instead of failing.
TEST_F(LogDbTest, ConcurrentProcessesAllGetTheirEntriesIn)
{
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        sqlite3* handle = nullptr;
        if (sqlite3_open(db::LogDbPath(root_).c_str(), &handle) != SQLITE_OK)
            _exit(1);
        // IMMEDIATE takes the write lock at BEGIN. The byte sent through the pipe afterwards tells
        // the parent that the lock is held, so the writers start against a busy store.
        if (sqlite3_exec(handle, "BEGIN IMMEDIATE; INSERT INTO log (type) VALUES (99);", nullptr, nullptr,
                         nullptr) != SQLITE_OK)
            _exit(2);
        if (write(ready[1], "x", 1) != 1)
            _exit(3);
        usleep(700 * 1000);
        // Children leave by _exit, so the exit handlers and destructors inherited from the parent
        // do not run in them. The holder's code names the step that failed.
        _exit(sqlite3_exec(handle, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 4);
    }
    char c;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    std::vector<pid_t> writers;
    for (int w = 0; w < 4; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The inherited store is reopened in the child.
            for (int i = 0; i < 25; ++i) {
                db::Log e;
                e.type = 1;
                e.time = 1000 + w;
                if (db::LogManager::InsertLog(e) != 0)
                    _exit(1);
            }
            _exit(0);
        }
        writers.push_back(pid);
    }
    int status = 0;
    ASSERT_EQ(holder, waitpid(holder, &status, 0));
    EXPECT_EQ(0, WEXITSTATUS(status));
    for (pid_t pid : writers) {
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    unsigned count = 0;
    ASSERT_EQ(0, log_.CountLog(Admin(), count));
    // Four writers with 25 entries each, plus the holder's one.
    EXPECT_EQ(101u, count);
}

}  // namespace

namespace {

// A script that opens a transaction and then fails leaves nothing behind
// and no transaction open.
TEST(DbScripts, AFailedScriptIsRolledBack)
{
    sqlite3* handle = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &handle));
    std::string error;
    EXPECT_NE(SQLITE_OK, db::ExecScript(handle, "BEGIN; CREATE TABLE t (x); INSERT INTO nosuch VALUES (1); END;", &error));
    EXPECT_NE(std::string::npos, error.find("nosuch"));
    // Autocommit is off from BEGIN until the transaction ends, so a nonzero value shows that
    // ExecScript closed it after the error.
    EXPECT_NE(0, sqlite3_get_autocommit(handle));
    EXPECT_EQ(SQLITE_OK, db::ExecScript(handle, "CREATE TABLE t (x);", &error)) << "t was rolled back";
    sqlite3_close(handle);
}

TEST(DbOpen, StoresNeedAnExistingRoot)
{
    ScratchRoot scratch;
    EXPECT_EQ(db::kErrInvalidArgument, db::Manager::Initialize(scratch.path() + "/missing"));
    EXPECT_EQ(db::kErrInvalidArgument, db::Manager::Initialize(""));
    // A refused Initialize leaves the manager closed, and the calls below then answer
    // kErrInvalidArgument, not kErrNoEntry.
    EXPECT_FALSE(db::Manager::IsInitialized());
    db::ViewDBInterface view;
    EXPECT_EQ(db::kErrInvalidArgument, db::Manager::GetViewDB(1, view));
    int count = 0;
    EXPECT_EQ(db::kErrInvalidArgument, db::Manager::GetDefaultRotateCount(count));
}

}  // namespace
