// PatchFile on repositories made by the peers: tarnwell-seed stores a base
// and rdiff-made deltas (each encrypted by openssl on an encrypted share),
// the file store hands out the chain, and the rebuilt file is compared
// with cmp to the original bytes. Failures leave nothing in the folder.
#include "content/patch_chain.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <set>

#include "appliance/seed/seeder.h"
#include "content_test_files.h"
#include "foundation/fd_io.h"
#include "peer_repository.h"
#include "pkgctl/db/manager.h"
#include "support/scratch_root.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> Listing(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().string());
    return names;
}

// Successive contents of a file with the kinds of change a sync sees.
std::vector<Bytes> History(size_t versions)
{
    std::vector<Bytes> contents = {RandomBytes(300000, 11)};
    while (contents.size() < versions) {
        const Bytes& b = contents.back();
        const size_t k = contents.size();
        contents.push_back(Concat({Slice(b, 0, 1000 * k), RandomBytes(777, static_cast<uint32_t>(k)),
                                   Slice(b, 5000 * k, b.size() - 5000 * k)}));
    }
    return contents;
}

class PatchChainTest : public testing::Test {
protected:
    void SetUp() override
    {
        sync_root_ = scratch_.path() + "/volume1/@tarnwell/@sync";
        work_ = scratch_.path() + "/volume1/@tmp";
        fs::create_directories(work_);
        work_fd_.Reset(open(work_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(work_fd_.get(), 0);
    }
    HeldFolder Work() const { return {work_fd_.get(), work_}; }
    void TearDown() override { db::Manager::Destroy(true); }

    // Stores the chain as file 9 of a sync folder of its own and hands out
    // its repository paths as the file store gives them.
    void Store(const std::string& name, const std::vector<Bytes>& contents, const std::string& key,
               std::string& base, std::vector<std::string>& deltas)
    {
        const std::string peer_dir = scratch_.path() + "/peer-" + name;
        fs::create_directories(peer_dir);
        Json::Value version = PeerChain(peer_dir, name, contents, key);
        version["file_id"] = 9;
        version["sync_folder"] = "sf-" + name;
        Json::Value scenario;
        scenario["sync_folders"][0]["uuid"] = "sf-" + name;
        scenario["views"][0]["view_id"] = ++views_;
        scenario["views"][0]["nodes"][0]["path"] = "/" + name;
        scenario["views"][0]["nodes"][0]["versions"][0] = version;
        Json::Value ids;
        std::string error;
        ASSERT_EQ(0, SeedScenario(scenario, {sync_root_, peer_dir}, ids, error)) << error;
        ASSERT_EQ(0, db::Manager::Initialize(sync_root_));
        db::FileDBInterface files;
        ASSERT_EQ(0, db::Manager::GetFileDB("sf-" + name, files, false, ""));
        ASSERT_EQ(0, files.GetPatchFiles(9, base, deltas));
        ASSERT_EQ(contents.size() - 1, deltas.size());
    }

    ScratchRoot scratch_;
    std::string sync_root_;
    std::string work_;
    ScopedFd work_fd_{-1};
    int views_ = 0;
};

TEST_F(PatchChainTest, RebuildsPeerMadeVersions)
{
    const struct {
        const char* name;
        size_t versions;
        std::string key;
    } cases[] = {
        {"plain-base-only", 1, ""},
        {"plain-chain", 4, ""},
        {"encrypted-base-only", 1, ShareKey("k")},
        {"encrypted-chain", 6, ShareKey("a default key longer than the thirty-two bytes AES takes")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Bytes> contents = History(c.versions);
        std::string base;
        std::vector<std::string> deltas;
        Store(c.name, contents, c.key, base, deltas);
        WriteBytes(work_ + "/expected", contents.back());
        const std::set<std::string> before = Listing(work_);
        const Bytes stored_base = ReadBytes(base);

        std::string name;
        ASSERT_EQ(0, PatchFile(base, deltas, c.key, Work(), name));
        const std::string out = work_ + "/" + name;
        EXPECT_TRUE(SameBytes(work_ + "/expected", out));
        EXPECT_NE(base, out) << "the stored base is never handed out";
        std::set<std::string> after = Listing(work_);
        EXPECT_EQ(1u, after.erase(out));
        EXPECT_EQ(before, after) << "only the result is left";
        struct stat st;
        ASSERT_EQ(0, stat(out.c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 07777);
        EXPECT_EQ(stored_base, ReadBytes(base));
        fs::remove(out);
        fs::remove(work_ + "/expected");
        db::Manager::Destroy(true);
    }
}

TEST_F(PatchChainTest, FailuresLeaveNothingBehind)
{
    const std::string key = ShareKey("docs-key");
    std::string plain_base, enc_base;
    std::vector<std::string> plain_deltas, enc_deltas;
    Store("plain", History(4), "", plain_base, plain_deltas);
    db::Manager::Destroy(true);
    Store("enc", History(4), key, enc_base, enc_deltas);

    const std::string broken = scratch_.path() + "/broken";
    // The second delta applied (list element 1) with a wrong magic.
    Bytes bad_delta = ReadBytes(plain_deltas[1]);
    bad_delta[0] ^= 0xff;
    WriteBytes(broken + "-delta", bad_delta);
    // The second encrypted delta cut inside a block.
    Bytes cut = ReadBytes(enc_deltas[1]);
    WriteBytes(broken + "-cipher", Slice(cut, 0, cut.size() - 3));

    const struct {
        const char* name;
        std::string base;
        std::vector<std::string> deltas;
        std::string key;
    } cases[] = {
        {"wrong key", enc_base, enc_deltas, ShareKey("not-the-key")},
        {"cipher text cut short in a delta", enc_base, {enc_deltas[0], broken + "-cipher", enc_deltas[2]}, key},
        {"delta refused in the second pass", plain_base, {plain_deltas[0], broken + "-delta", plain_deltas[2]}, ""},
        {"missing delta", plain_base, {plain_deltas[0], broken + "-none"}, ""},
        {"missing base", broken + "-none", {}, ""},
        {"plain pieces read as encrypted", plain_base, plain_deltas, key},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "untouched";
        EXPECT_EQ(-1, PatchFile(c.base, c.deltas, c.key, Work(), out));
        EXPECT_EQ("untouched", out);
        EXPECT_TRUE(Listing(work_).empty());
    }
}

// A racer as an ordinary user: each file that appears in `dir` is renamed
// away and a link to `victim` put at its name, until the pipe `stop` is
// closed by the parent.
pid_t StartLinkSwapper(const std::string& dir, const std::string& victim, const int stop_pipe[2])
{
    const pid_t child = fork();
    if (child != 0)
        return child;
    close(stop_pipe[1]);
    const int stop = stop_pipe[0];
    // Entered first: the folders above need not be open to the user.
    if (chdir(dir.c_str()) != 0 || setgid(100) != 0 || setuid(1025) != 0)
        _exit(1);
    const int watch = inotify_init1(0);
    if (watch < 0 || inotify_add_watch(watch, ".", IN_CREATE) < 0)
        _exit(1);
    alignas(struct inotify_event) char events[4096];
    for (;;) {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(watch, &ready);
        FD_SET(stop, &ready);
        if (select(std::max(watch, stop) + 1, &ready, nullptr, nullptr, nullptr) < 0 || FD_ISSET(stop, &ready))
            _exit(0);
        const ssize_t n = read(watch, events, sizeof events);
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
            at += static_cast<ssize_t>(sizeof *event + event->len);
            if (event->len == 0 || (event->mask & IN_ISDIR))
                continue;
            const std::string name = event->name;
            if (rename(name.c_str(), (name + ".away").c_str()) == 0)
                (void)!symlink(victim.c_str(), name.c_str());
        }
    }
}

TEST_F(PatchChainTest, APassNeverWritesThroughALinkSwappedForItsWorkFile)
{
    std::string base;
    std::vector<std::string> deltas;
    Store("raced", History(3), "", base, deltas);
    const std::string victim = scratch_.path() + "/victim";
    WriteBytes(victim, Bytes{'r', 'o', 'o', 't', 's'});
    ASSERT_EQ(0, chmod(victim.c_str(), 0600));
    // A folder the racer may change, to show that the pass itself never
    // follows a name it made (a restore's own folder is closed to users).
    ASSERT_EQ(0, chmod(work_.c_str(), 0777));
    int stop[2];
    ASSERT_EQ(0, pipe(stop));
    const pid_t racer = StartLinkSwapper(work_, victim, stop);
    ASSERT_GT(racer, 0);
    constexpr int kTries = 30;
    for (int i = 0; i < kTries; ++i) {
        std::string out;
        PatchFile(base, deltas, "", Work(), out);  // may fail where its names were taken: never through them
        EXPECT_EQ((Bytes{'r', 'o', 'o', 't', 's'}), ReadBytes(victim)) << "try " << i;
        for (const std::string& entry : Listing(work_))
            fs::remove(entry);
    }
    close(stop[1]);
    int status = 0;
    waitpid(racer, &status, 0);
    close(stop[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat st;
    ASSERT_EQ(0, stat(victim.c_str(), &st));
    EXPECT_EQ(0u, st.st_uid);
}

}  // namespace
