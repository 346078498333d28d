/*
 * Checks a process-wide logger and the config reader beside it, using real files in a scratch
 * directory, captured standard error and the logger's public fields. Logger::Initialize takes a
 * type, a log path, a threshold file and a rotation count, and later Log, Rotate and Close calls
 * act on the state it leaves. That state outlives a test case, so the fixture holds a
 * SavedProcessState for as long as the case runs. A message passes when its level is no higher
 * than its component's threshold, so a lower number is more severe.
 */
#include "foundation/logger.h"

#include "foundation/file_test_helpers.h"
#include "support/process_state.h"
#include "support/scratch_root.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The count includes ".", ".." and the descriptor opendir itself uses, so the number means
// something only when compared with that of another call.
int OpenDescriptors()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d))
        ++n;
    closedir(d);
    return n;
}

// "%b %d %H:%M:%S " at the start of s, e.g. "Dec 07 09:05:01 ".
bool StartsTimed(const std::string& s)
{
    // In the shape, 'A' stands for a capital, 'a' for a small letter and '0' for a digit; a space
    // or colon must match itself. It is 16 characters long, the offset at which the other cases
    // expect the message text.
    const char* shape = "Aaa 00 00:00:00 ";
    if (s.size() < 16)
        return false;
    for (size_t i = 0; i < 16; ++i) {
        char c = s[i];
        bool ok = shape[i] == 'A' ? (c >= 'A' && c <= 'Z')
                  : shape[i] == 'a' ? (c >= 'a' && c <= 'z')
                  : shape[i] == '0' ? (c >= '0' && c <= '9')
                                    : c == shape[i];
        if (!ok)
            return false;
    }
    return true;
}

// Every case starts from the logger's defaults and puts them back.
class LoggerTest : public testing::Test {
    SavedProcessState saved_;
};

}  // namespace

TEST_F(LoggerTest, DefaultsWriteTimedWarningsAndErrorsToStderr)
{
    testing::internal::CaptureStderr();
    Logger::Log(3, "any_component", "[ERROR] %s(%d): hello %s\n", "logger_test.cpp", 7, "world");
    Logger::Log(4, "default_component", "[WARNING] w\n");
    Logger::Log(6, "any_component", "[INFO] hidden\n");
    Logger::Log(7, "any_component", "[DEBUG] hidden\n");
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(StartsTimed(out)) << out;
    // The stamp fills bytes 0 to 15, and the formatted message with its newline is exactly 40
    // characters.
    EXPECT_EQ(out.substr(16, 40), "[ERROR] logger_test.cpp(7): hello world\n") << out;
    EXPECT_NE(out.find("[WARNING] w\n"), std::string::npos);
    EXPECT_EQ(out.find("hidden"), std::string::npos) << out;
}

TEST_F(LoggerTest, ThresholdFileRaisesAComponentsLevel)
{
    ScratchRoot root;
    const std::string conf = root.Under("/etc/log.conf");
    // The second entry ends in a comment, which must not become part of the value: channel_debug
    // gets 3, so its level 4 warning is dropped and its level 3 error passes.
    WriteFile(conf, "# thresholds\n\nfile_op_debug = 7\nchannel_debug=3 # quiet\n");
    ASSERT_EQ(Logger::Initialize(3, "", conf, 50), 0);
    EXPECT_EQ(Logger::log_level["default_component"], 4);
    testing::internal::CaptureStderr();
    Logger::Log(7, "file_op_debug", "[DEBUG] shown\n");
    Logger::Log(4, "channel_debug", "[WARNING] quiet\n");
    Logger::Log(3, "channel_debug", "[ERROR] loud\n");
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("[DEBUG] shown"), std::string::npos) << out;
    EXPECT_EQ(out.find("quiet"), std::string::npos) << out;
    EXPECT_NE(out.find("[ERROR] loud"), std::string::npos) << out;
    // Enabled answers as Log decides.
    EXPECT_TRUE(Logger::Enabled(7, "file_op_debug"));
    EXPECT_FALSE(Logger::Enabled(4, "channel_debug"));
    // A component without an entry is judged by default_component's threshold of 4, so 4 passes
    // and 6 does not.
    EXPECT_TRUE(Logger::Enabled(4, "no_such_component"));
    EXPECT_FALSE(Logger::Enabled(6, "no_such_component"));

    // A broken file counts as empty: only the default entry is set.
    Logger::log_level.clear();
    // The quote on the second line is never closed. The valid first line is lost with it, since a
    // failed read gives no entries at all, yet Initialize still returns 0.
    WriteFile(conf, "file_op_debug = 7\nx = '7\n");
    ASSERT_EQ(Logger::Initialize(3, "", conf, 50), 0);
    EXPECT_EQ(Logger::log_level.size(), 1u);
    EXPECT_EQ(Logger::log_level.count("default_component"), 1u);

    // Leading digits are enough for a threshold, so "6x" counts as 6.
    WriteFile(conf, "a = 6x\nb = x\n");
    ASSERT_EQ(Logger::Initialize(3, "", conf, 50), 0);
    EXPECT_EQ(Logger::log_level["a"], 6);
    EXPECT_EQ(Logger::log_level["b"], 0) << "not a number: 0";
}

TEST_F(LoggerTest, ReadConfigFileSyntax)
{
    ScratchRoot root;
    const std::string conf = root.Under("/etc/c.conf");
    struct Case { const char* text; int result; std::map<ustring, ustring> want; };
    // Some near twins differ in result. "onlykey" passes at the end of the file but fails when a
    // newline follows; '#' directly after a value's text belongs to the value, while after a bare
    // key it starts a comment. A repeated key keeps its last value, and one bad line empties the
    // result even when good lines came before it.
    const Case cases[] = {
        {"key=\n", -1, {}},
        {"key =", -1, {}},
        {"key=\"\"\n", 0, {{"key", ""}}},
        {"key = a#b\n", 0, {{"key", "a#b"}}},
        {"key = a b\n", -1, {}},
        {"# text\n\n   \n", 0, {}},
        {"key#comment\n", 0, {}},
        {"onlykey", 0, {}},
        {"onlykey\n", -1, {}},
        {"k = 'a b' # c\n", 0, {{"k", "a b"}}},
        {"k = \"a'b\"\n", 0, {{"k", "a'b"}}},
        {"k = 'open\n", -1, {}},
        {"k = 'tab\there'\n", -1, {}},
        {"a.b-c_1 = v\n", 0, {{"a.b-c_1", "v"}}},
        {"k = 1\nk = 2\n", 0, {{"k", "2"}}},
        {"k = v\r\n", 0, {{"k", "v"}}},
        {"k = \xC3\xA9\n", 0, {{"k", "\xC3\xA9"}}},
        {"good = 1\nbad line\n", -1, {}},
        {"k $ v\n", -1, {}},
    };
    for (const Case& c : cases) {
        WriteFile(conf, c.text);
        // The failing cases start with an entry in the map, so the empty map they expect shows
        // that a failed read also clears what was there. The others start empty, so what they end
        // with comes from the file.
        std::map<ustring, ustring> out{{"stale", "x"}};
        if (c.result == 0)
            out.clear();
        EXPECT_EQ(ReadConfigFile(out, conf), c.result) << c.text;
        EXPECT_EQ(out, c.want) << c.text;
    }
    std::map<ustring, ustring> out;
    EXPECT_EQ(ReadConfigFile(out, ""), -1);
    EXPECT_EQ(ReadConfigFile(out, root.Under("/etc/missing")), -1);
}

TEST_F(LoggerTest, LongLinesAreReadInPieces)
{
    ScratchRoot root;
    const std::string conf = root.Under("/etc/long.conf");
    std::string value(9000, 'v');
    WriteFile(conf, "k = " + value + "\n");
    std::map<ustring, ustring> out;
    // The first 8191 bytes hold "k = v..."; the rest is a line of its own
    // that holds only a key followed by the newline, which is an error.
    EXPECT_EQ(ReadConfigFile(out, conf), -1);
    // This line is 4 + 8180 + 1 = 8185 bytes, which fits in one piece of 8191, so the value
    // arrives whole and "z = 1" is read as the next line.
    WriteFile(conf, "k = " + value.substr(0, 8180) + "\nz = 1\n");
    EXPECT_EQ(ReadConfigFile(out, conf), 0);
    EXPECT_EQ(out["k"].length(), 8180u);
    EXPECT_EQ(out["z"], ustring("1"));
}

TEST_F(LoggerTest, FileModeRotatesOnlyPastOneMebibyte)
{
    ScratchRoot root;
    const std::string path = root.Under("/tmp/app.log");
    ASSERT_EQ(Logger::Initialize(4, path, "", 50), 0);
    // Each message is 1024 bytes with its 16-byte timestamp.
    const std::string body(1024 - 16 - 1, 'x');
    for (int i = 0; i < 1024; ++i)
        Logger::Log(3, "default_component", "%s\n", body.c_str());
    // 1024 messages of 1024 bytes make 1048576, the largest size that stays in the file.
    EXPECT_EQ(Logger::log_size, 1048576);
    EXPECT_FALSE(Exists(path + "_0")) << "exactly 1 MiB does not rotate";
    Logger::Log(3, "default_component", "%s\n", body.c_str());
    EXPECT_TRUE(Exists(path + "_0"));
    // The message that crosses the limit is written before the file is renamed, so the old
    // generation holds all 1025 messages and the new file starts empty with its counter at 0.
    EXPECT_EQ(ReadFile(path + "_0").size(), 1048576u + 1024u);
    EXPECT_EQ(ReadFile(path).size(), 0u);
    EXPECT_EQ(Logger::log_size, 0);
    Logger::Log(3, "default_component", "after\n");
    std::string now = ReadFile(path);
    EXPECT_TRUE(StartsTimed(now)) << now;
    EXPECT_NE(now.find("after\n"), std::string::npos);
}

// Callers log a failure, then report errno: no log line may change it,
// not even one that rotates the file (its renames of missing generations
// fail with ENOENT).
TEST_F(LoggerTest, LoggingLeavesErrnoAlone)
{
    ScratchRoot root;
    const std::string path = root.Under("/tmp/errno.log");
    ASSERT_EQ(Logger::Initialize(4, path, "", 5), 0);
    // Rotation goes by this counter and not by the size on disk, so setting it to 2097152 makes
    // one short line enough.
    Logger::log_size = 2 << 20;  // the next line rotates
    errno = ENOTDIR;
    Logger::Log(3, "c", "[ERROR] failed: %s\n", strerror(errno));
    EXPECT_TRUE(Exists(path + "_0"));
    EXPECT_EQ(errno, ENOTDIR);
    // A message dropped by its threshold takes a different path through Log, which must leave
    // errno alone as well.
    errno = EACCES;
    Logger::Log(7, "c", "filtered out\n");
    EXPECT_EQ(errno, EACCES);
}

TEST_F(LoggerTest, RotationKeepsNMinusOneGenerations)
{
    ScratchRoot root;
    const std::string path = root.Under("/tmp/gen.log");
    ASSERT_EQ(Logger::Initialize(4, path, "", 3), 0);
    // With a count of 3 there is the live file plus _0 and _1. Each rotation moves the generations
    // up by one: round 0 goes to _0, then to _1, and is gone after the third rotation, leaving
    // round 2 in _0 and round 1 in _1.
    for (int i = 0; i < 3; ++i) {
        Logger::Log(3, "c", "round %d\n", i);
        ASSERT_EQ(Logger::Rotate(), 0);
    }
    std::vector<std::string> names;
    DIR* d = opendir(root.Under("/tmp").c_str());
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    closedir(d);
    // readdir gives no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"gen.log", "gen.log_0", "gen.log_1"}));
    EXPECT_NE(ReadFile(path + "_0").find("round 2"), std::string::npos);
    EXPECT_NE(ReadFile(path + "_1").find("round 1"), std::string::npos);
}

TEST_F(LoggerTest, FailedRotationFallsBackToStderr)
{
    ScratchRoot root;
    const std::string path = root.Under("/tmp/gone.log");
    ASSERT_EQ(Logger::Initialize(4, path, "", 50), 0);
    ASSERT_EQ(unlink(path.c_str()), 0);  // the rename to gone.log_0 now fails
    // A failed rotation reports -1 but does not silence the logger: the stream becomes stderr, and
    // later messages go there.
    EXPECT_EQ(Logger::Rotate(), -1);
    EXPECT_EQ(Logger::log_fp.load(), stderr);
    testing::internal::CaptureStderr();
    Logger::Log(3, "c", "[ERROR] still heard\n");
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("[ERROR] still heard"), std::string::npos);
}

TEST_F(LoggerTest, InitializeModes)
{
    ScratchRoot root;
    const std::string a = root.Under("/tmp/a.log");
    const std::string b = root.Under("/tmp/b.log");

    // An empty path in file mode fails and keeps the earlier stream.
    ASSERT_EQ(Logger::Initialize(3, "", "", 50), 0);
    EXPECT_EQ(Logger::Initialize(4, "", "", 50), -1);
    EXPECT_EQ(Logger::log_fp.load(), stderr);
    // The parent directory is missing, so the file cannot be created, and the stream already in
    // use stays in place.
    EXPECT_EQ(Logger::Initialize(4, root.Under("/no/such/dir/x.log"), "", 50), -1);
    EXPECT_EQ(Logger::log_fp.load(), stderr);

    // A second Initialize closes the file of the first.
    ASSERT_EQ(Logger::Initialize(4, a, "", 50), 0);
    // This baseline includes the open a.log. The same count after switching to b.log means a.log
    // was closed, and one less after type 2 means b.log was closed too, since stdout needs no new
    // descriptor.
    const int open_with_a = OpenDescriptors();
    ASSERT_EQ(Logger::Initialize(4, b, "", 50), 0);
    EXPECT_EQ(OpenDescriptors(), open_with_a);
    ASSERT_EQ(Logger::Initialize(2, "", "", 50), 0);
    EXPECT_EQ(OpenDescriptors(), open_with_a - 1);
    EXPECT_EQ(Logger::log_fp.load(), stdout);

    // Type 0 opens the file but writes untimed to stderr.
    ASSERT_EQ(Logger::Initialize(0, a, "", 50), 0);
    testing::internal::CaptureStderr();
    Logger::Log(3, "c", "plain %d\n", 5);
    std::string out = testing::internal::GetCapturedStderr();
    // Comparing the whole output also proves that no timestamp came before the text.
    EXPECT_EQ(out, "plain 5\n");
    EXPECT_EQ(ReadFile(a).size(), 0u);

    // Syslog mode has no stream.
    ASSERT_EQ(Logger::Initialize(1, "", "", 50), 0);
    EXPECT_EQ(Logger::log_fp.load(), nullptr);
    EXPECT_EQ(Logger::log_type.load(), 1);
}

TEST_F(LoggerTest, CloseLeavesFileModeOnly)
{
    ScratchRoot root;
    Logger::Close();
    EXPECT_EQ(Logger::log_type.load(), 2) << "not in file mode: nothing";
    ASSERT_EQ(Logger::Initialize(4, root.Under("/tmp/c.log"), "", 50), 0);
    Logger::Close();
    // Close pairs type 3 with stdout, whereas Initialize with type 3 selects stderr. The rotation
    // count becomes 32 whatever Initialize was given, here 50.
    EXPECT_EQ(Logger::log_type.load(), 3);
    EXPECT_EQ(Logger::log_fp.load(), stdout);
    EXPECT_EQ(Logger::log_size, -1);
    EXPECT_TRUE(Logger::log_path.empty());
    EXPECT_EQ(Logger::rotate_cnt, 32);
}

TEST_F(LoggerTest, ConcurrentMessagesStayWhole)
{
    ScratchRoot root;
    const std::string path = root.Under("/tmp/threads.log");
    ASSERT_EQ(Logger::Initialize(4, path, "", 50), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // 4 threads with 200 messages each give the 800 lines expected below. At no more than
            // 43 bytes a line, that is far below 1 MiB, so no rotation splits the output over two
            // files.
            for (int i = 0; i < 200; ++i)
                Logger::Log(3, "default_component", "[ERROR] t%d message %d end\n", t, i);
        });
    for (auto& th : threads)
        th.join();
    std::istringstream lines(ReadFile(path));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(StartsTimed(line)) << line;
        // Two messages mixed into one line would break the start or end check, and a lost line
        // would change the count.
        EXPECT_EQ(line.compare(16, 9, "[ERROR] t"), 0) << line;
        EXPECT_EQ(line.substr(line.size() - 4), " end") << line;
        ++count;
    }
    EXPECT_EQ(count, 800);
    // The counter must equal the bytes on disk, so no thread's addition to it may be lost.
    EXPECT_EQ(static_cast<size_t>(Logger::log_size), ReadFile(path).size());
}
