#include "foundation/tmp_name_gen.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

bool IsName(const std::string& s)
{
    return s.size() == 8 && s.find_first_not_of(TmpNameGen::kAlphabet) == std::string::npos;
}

}  // namespace

TEST(TmpNameGen, EncodesSixBytesAsEightAlphabetCharacters)
{
    struct Case {
        unsigned char bytes[6];
        const char* name;
    };
    const Case cases[] = {
        {{0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF}, "0000____"},
        {{0xF7, 0xDF, 0x7D, 0xFB, 0xEF, 0xBE}, "ZZZZ----"},
        {{0x56, 0x63, 0x71, 0xA0, 0x4E, 0x09}, "lCdNE4U9"},
    };
    for (const Case& c : cases) {
        char out[9];
        TmpNameGen::EncodeName(c.bytes, out);
        EXPECT_STREQ(out, c.name);
    }
}

// Expected names come from an independent RC4 reading: the key buffer is the
// seed text padded with zeros to 256 bytes, and each name restarts i and j.
TEST(TmpNameGen, FixedSeedGivesTheDocumentedSequence)
{
    TmpNameGen gen("1-2");
    const char* expected[] = {"lCdNE4U9", "UmUL7aVI", "832RiunE", "34NVrPYq"};
    for (const char* name : expected)
        EXPECT_STREQ(gen.GenerateName().c_str(), name);

    // A continuous keystream would give these bytes for the second name.
    const unsigned char continuous[6] = {0xc9, 0x88, 0x92, 0x48, 0x22, 0x08};
    char out[9];
    TmpNameGen::EncodeName(continuous, out);
    EXPECT_STRNE(out, expected[1]);
}

TEST(TmpNameGen, SameSeedSameNamesOtherSeedOtherNames)
{
    TmpNameGen a("1-2"), b("1-2"), c("1-3");
    for (int i = 0; i < 50; ++i) {
        std::string na = a.GenerateName().c_str();
        EXPECT_EQ(na, b.GenerateName().c_str());
        EXPECT_NE(na, c.GenerateName().c_str());
    }
}

TEST(TmpNameGen, ProcessInstanceGivesNamesAndPaths)
{
    TmpNameGen& gen = TmpNameGen::Instance();
    EXPECT_EQ(&gen, &TmpNameGen::Instance());
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string name = gen.GenerateName().c_str();
        EXPECT_TRUE(IsName(name)) << name;
        seen.insert(name);
    }
    EXPECT_EQ(seen.size(), 1000u);

    std::string path = gen.GeneratePath("/tmp").c_str();
    ASSERT_EQ(path.size(), 13u);
    EXPECT_EQ(path.substr(0, 5), "/tmp/");
    EXPECT_TRUE(IsName(path.substr(5)));
}

TEST(TmpNameGen, ThreadsDrawDistinctNames)
{
    const int kThreads = 4, kEach = 2000;
    std::vector<std::vector<std::string>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&drawn, t] {
            for (int i = 0; i < kEach; ++i)
                drawn[t].push_back(TmpNameGen::Instance().GenerateName().c_str());
        });
    for (auto& th : threads)
        th.join();
    std::set<std::string> all;
    for (auto& v : drawn)
        all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

// Without a reseed the child would continue the parent's permutation and
// draw exactly the names the parent draws next.
TEST(TmpNameGen, ForkedChildDoesNotRepeatParentNames)
{
    TmpNameGen& gen = TmpNameGen::Instance();
    gen.GenerateName();  // the parent's generator is seeded before the fork

    const int kNames = 20;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        std::string out;
        for (int i = 0; i < kNames; ++i)
            out += std::string(TmpNameGen::Instance().GenerateName().c_str()) + "\n";
        ssize_t n = write(fds[1], out.data(), out.size());
        _exit(n == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::set<std::string> parent;
    for (int i = 0; i < kNames; ++i)
        parent.insert(gen.GenerateName().c_str());

    std::string child_text;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        child_text.append(buf, n);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    size_t start = 0, count = 0;
    for (size_t nl; (nl = child_text.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string name = child_text.substr(start, nl - start);
        EXPECT_TRUE(IsName(name)) << name;
        EXPECT_EQ(parent.count(name), 0u) << "child repeated " << name;
        ++count;
    }
    EXPECT_EQ(count, static_cast<size_t>(kNames));
}

// Forking while other threads draw names must not leave the child with a
// lock held by a thread that does not exist there.
TEST(TmpNameGen, ForkWhileThreadsDrawNames)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own allocator lock is not released in a forked child,
    // so a child could hang in malloc whatever our lock does.
    GTEST_SKIP() << "allocator is not fork-safe under AddressSanitizer";
#endif
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&stop] {
            while (!stop)
                TmpNameGen::Instance().GenerateName();
        });
    for (int i = 0; i < 20; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(5);  // a deadlocked child dies instead of hanging the test
            _exit(IsName(TmpNameGen::Instance().GenerateName().c_str()) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "fork " << i;
    }
    stop = true;
    for (auto& th : threads)
        th.join();
}
