/*
 * Checks the calls that read and change key=value files, read pid files, signal processes and run
 * programs. The file tests compare the complete text after a change, so lines that should stay as
 * they are get checked too. The process tests use a real child and real shell commands, and see
 * the effect through exit states and files in a scratch root. The order of steps matters there: a
 * child is signalled, then waited for, and only then expected to be gone.
 */
#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "appliance/sdk/keyvalue.h"
#include "appliance/sdk/process.h"
#include "support/scratch_root.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

TEST(ApplianceKeyValue, ReadsAndWritesTheLineForms)
{
    ScratchRoot root;
    std::string file = root.Under("/etc/x.conf");
    // The last line has no line break on purpose: it must be readable, and a key added later must
    // not be joined to it.
    WriteText(file, "# comment=no\nplain=1\nquoted=\"two words\"\nempty=\"\"\nlast=tail");

    char buf[32];
    struct Case {
        const char* key;
        int result;
        const char* value;
    } cases[] = {{"plain", 1, "1"},  {"quoted", 1, "two words"}, {"empty", 1, ""},
                 {"last", 1, "tail"}, {"missing", 0, ""},       {"# comment", 0, ""}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, VLIBCFileGetKeyValue(file.c_str(), c.key, buf, sizeof buf, 0)) << c.key;
        // For a missing key the buffer must be empty; it still held "tail" from the row before.
        EXPECT_STREQ(c.value, buf) << c.key;
    }
    char small[3];
    // Three bytes hold two characters and the NUL. The value is cut and the result is still 1, so
    // a caller cannot tell from the result that text was lost.
    EXPECT_EQ(1, VLIBCFileGetKeyValue(file.c_str(), "quoted", small, sizeof small, 0));
    EXPECT_STREQ("tw", small);
    EXPECT_EQ(-1, VLIBCFileGetKeyValue(root.Under("/etc/none").c_str(), "k", buf, sizeof buf, 0));
    EXPECT_EQ(VLIB_ERR_NO_SUCH_FILE, VLIBCErrGet());

    // The format applies to the changed line only. The other lines keep their form, and a null
    // format writes plain key=value, as for "added".
    EXPECT_EQ(0, VLIBCFileSetKeyValue(file.c_str(), "plain", "9", "%s=\"%s\"\n"));
    EXPECT_EQ(0, VLIBCFileSetKeyValue(file.c_str(), "added", "v", nullptr));
    EXPECT_EQ("# comment=no\nplain=\"9\"\nquoted=\"two words\"\nempty=\"\"\nlast=tail\nadded=v\n",
              ReadText(file));
    EXPECT_EQ(1, VLIBCFileCheckKeyValue(file.c_str(), "plain", "9", 0));
    EXPECT_EQ(0, VLIBCFileCheckKeyValue(file.c_str(), "plain", "8", 0));

    // Refused: line breaks (they would add keys), odd formats.
    EXPECT_EQ(-1, VLIBCFileSetKeyValue(file.c_str(), "k", "a\nevil=1", nullptr));
    EXPECT_EQ(-1, VLIBCFileSetKeyValue(file.c_str(), "k=x", "a", nullptr));
    // A format must take exactly two strings: this one asks for a number, and the next has no
    // place for the value.
    EXPECT_EQ(-1, VLIBCFileSetKeyValue(file.c_str(), "k", "a", "%s=%d\n"));
    EXPECT_EQ(-1, VLIBCFileSetKeyValue(file.c_str(), "k", "a", "%s\n"));
    EXPECT_EQ(VLIB_ERR_BAD_ARGUMENT, VLIBCErrGet());

    // A new file is made; a symbolic link in its place is not followed.
    std::string fresh = root.Under("/etc/new.conf");
    EXPECT_EQ(0, VLIBCFileSetKeyValue(fresh.c_str(), "pelq_port", "6690", "%s=\"%s\"\n"));
    EXPECT_EQ("pelq_port=\"6690\"\n", ReadText(fresh));
    std::string link = root.Under("/etc/link.conf");
    ASSERT_EQ(0, symlink(fresh.c_str(), link.c_str()));
    EXPECT_EQ(-1, VLIBCFileSetKeyValue(link.c_str(), "k", "v", nullptr));
    EXPECT_EQ("pelq_port=\"6690\"\n", ReadText(fresh));

    EXPECT_EQ(1, VLIBCFileExist(fresh.c_str()));
    EXPECT_EQ(0, VLIBCFileExist(root.Under("/etc/none").c_str()));
}

TEST(ApplianceKeyValue, InjectedFailures)
{
    ScratchRoot root;
    appliance::Description d;
    d.failures["VLIBCFileSetKeyValue"] = 0x2A00;
    ASSERT_EQ(0, d.Save());
    std::string file = root.Under("/etc/x.conf");
    EXPECT_EQ(-1, VLIBCFileSetKeyValue(file.c_str(), "k", "v", nullptr));
    EXPECT_EQ(0x2A00, VLIBCErrGet());
    // The chosen failure comes before any work on the file, so none was made.
    EXPECT_EQ(0, VLIBCFileExist(file.c_str()));
}

TEST(ApplianceProcesses, PidFilesSignalsAndPrograms)
{
    ScratchRoot root;
    std::string pidfile = root.Under("/var/run/x.pid");
    EXPECT_EQ(-1, VLIBCReadPidFile(pidfile.c_str()));
    // Zero and negative numbers must not come out as a process id, because kill would take them
    // for a whole group of processes.
    for (const char* bad : {"", "abc\n", "0\n", "-5\n"}) {
        WriteText(pidfile, bad);
        EXPECT_LE(VLIBCReadPidFile(pidfile.c_str()), 0) << bad;
    }

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child sleeps until the signal ends it. Should pause return, _exit leaves without
        // running the test program's own cleanup a second time.
        pause();
        _exit(0);
    }
    // Spaces before the number and a line break after it are accepted.
    WriteText(pidfile, "  " + std::to_string(child) + "\n");
    EXPECT_EQ(child, VLIBCReadPidFile(pidfile.c_str()));
    EXPECT_EQ(1, VLIBCProcAlive(child));
    EXPECT_EQ(0, VLIBCProcSignalByPidFile(pidfile.c_str(), SIGTERM));
    int status = 0;
    // Must come before the next check: a child that has ended but was not waited for still has its
    // process id and can look alive.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(0, VLIBCProcAlive(child));
    EXPECT_EQ(-1, VLIBCProcSignalByPidFile(pidfile.c_str(), SIGTERM));
    EXPECT_EQ(VLIB_ERR_NO_SUCH_PROCESS, VLIBCErrGet());
    // For kill, 0 means the caller's own group, so passing it on would report a process that does
    // not exist.
    EXPECT_EQ(0, VLIBCProcAlive(0));

    // No shell: the argument stays one word, metacharacters and all.
    std::string out = root.Under("/tmp/out");
    // After -c and the script, sh takes the next word as $0 and the one after it as $1, so the odd
    // text is printed into the file named last.
    EXPECT_EQ(0, VLIBCExec("/bin/sh", "-c", "printf '%s' \"$0\" > \"$1\"", "a b;$(x)", out.c_str()));
    EXPECT_EQ("a b;$(x)", ReadText(out));
    // The program's own exit status is the result; -1 is kept for a program that could not be
    // started.
    EXPECT_EQ(3, VLIBCExec("/bin/sh", "-c", "exit 3", nullptr, "ignored"));
    EXPECT_EQ(-1, VLIBCExec(root.Under("/nope").c_str(), nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(VLIB_ERR_NO_SUCH_FILE, VLIBCErrGet());
}

TEST(ApplianceProcesses, BackgroundProgramsRunDetachedWithoutAShell)
{
    ScratchRoot root;
    const std::string out = root.Under("/tmp/background");
    // The program's argument, its standard input and its session, written
    // whole once known.
    const char* script = "printf '%s|%s|%s' \"$0\" \"$(readlink /proc/self/fd/0)\" "
                         "\"$(cut -d' ' -f6 /proc/$$/stat)\" > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"";
    ASSERT_EQ(0, VLIBCBackgroundExec("/bin/sh", "-c", script, "a b;$(x)", out.c_str()));
    // Not a child of ours: nothing to wait for.
    EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
    std::string text;
    // Waits at most 500 times 20 ms, about ten seconds, and stops at the first text found.
    for (int tries = 0; tries < 500 && text.empty(); ++tries) {
        text = ReadText(out);
        if (text.empty())
            usleep(20000);
    }
    // Cut after the last bar, because the session id behind it differs from run to run. If nothing
    // was written, rfind gives npos and adding 1 wraps to 0, so the comparison fails without an
    // exception.
    EXPECT_EQ("a b;$(x)|/dev/null|", text.substr(0, text.rfind('|') + 1));
    EXPECT_NE(std::to_string(getsid(0)), text.substr(text.rfind('|') + 1)) << "a session of its own";
    // A program that cannot be started is reported by the call itself, although it would have run
    // detached.
    EXPECT_EQ(-1, VLIBCBackgroundExec(root.Under("/nope").c_str(), nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(VLIB_ERR_NO_SUCH_FILE, VLIBCErrGet());
}
