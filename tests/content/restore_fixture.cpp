/*
 * Builds a small appliance in a scratch root and takes it down again after the test. SetUp makes
 * the folders and saves the description of alice and the docs share; Seed then fills the stores
 * and opens the managers, which View needs before it can hand out a database. StoredContent writes
 * its chains into the same peer folder that Seed is given. TearDown closes the held descriptors
 * and the views before it destroys the managers.
 */
#include "restore_fixture.h"

#include <fcntl.h>

#include <filesystem>

#include "appliance/sdk/description.h"
#include "appliance/seed/seeder.h"
#include "peer_repository.h"
#include "pkgctl/db/log_manager.h"
#include "pkgctl/db/manager.h"
#include "pkgctl/user_manager.h"
#include "support/command_output.h"

namespace fs = std::filesystem;

namespace {

std::string SyncRoot(const std::string& volume)
{
    return volume + "/@tarnwell/@sync";
}

}  // namespace

void RestoreFixture::SetUp()
{
    for (const std::string& dir : {Home(), Docs(), Work(), PeerDir()})
        fs::create_directories(dir);
    work_fd_.Reset(open(Work().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(work_fd_.get(), 0);
    appliance::Description description;
    appliance::Volume volume;
    volume.path = Volume();
    description.volumes.push_back(volume);
    appliance::User alice;
    alice.name = "alice";
    alice.uid = 1026;
    alice.home = Home();
    description.users.push_back(alice);
    appliance::Share docs;
    docs.name = "docs";
    docs.path = Docs();
    docs.status = appliance::kShareEncryption;
    // StoredContent derives its key from this same text, so what it encrypts matches the share
    // described here.
    docs.default_key = kDocsKeyText;
    description.shares.push_back(docs);
    std::string error;
    ASSERT_EQ(0, description.Save(&error)) << error;
}

HeldFolder RestoreFixture::Hold(const std::string& path)
{
    // The returned folder carries only the descriptor's number. held_ owns the descriptor, and
    // growth of the vector moves the owners without closing it.
    held_.emplace_back(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return {held_.back().get(), path};
}

void RestoreFixture::TearDown()
{
    held_.clear();
    for (auto& view : views_)
        view.reset();
    db::Manager::Destroy(true);
    db::LogManager::Destroy();
    UserManager::Destroy();
}

void RestoreFixture::Seed(const Json::Value& extra)
{
    Json::Value scenario = extra;
    Json::Value alice;
    alice["name"] = "alice";
    alice["type"] = 0;
    alice["uid"] = 1026;
    alice["view_id"] = static_cast<Json::UInt64>(kHomeView);
    alice["watch_path"] = Home();
    Json::Value docs;
    docs["name"] = "docs";
    docs["type"] = 1;
    docs["attribute"] = 8;  // an encrypted shared folder
    docs["view_id"] = static_cast<Json::UInt64>(kDocsView);
    docs["watch_path"] = Docs();
    scenario["users"].append(alice);
    scenario["users"].append(docs);

    // After an earlier Seed the cached views still belong to the stores as they were; dropping
    // them makes View open each one again.
    for (auto& view : views_)
        view.reset();
    Json::Value ids;
    std::string error;
    ASSERT_EQ(0, SeedScenario(scenario, {SyncRoot(Volume()), PeerDir()}, ids, error)) << error;
    ASSERT_EQ(0, db::Manager::Initialize(SyncRoot(Volume())));
    ASSERT_EQ(0, UserManager::Initialize(SyncRoot(Volume()) + "/user-db.sqlite"));
}

Json::Value RestoreFixture::StoredContent(uint64_t view_id, const std::string& name, const std::vector<Bytes>& contents)
{
    const std::string key = view_id == kDocsView ? ShareKey(kDocsKeyText) : "";
    // The counter keeps names apart within a test: two calls with "big" give big-1 and big-2.
    return PeerChain(PeerDir(), name + "-" + std::to_string(++chains_), contents, key);
}

void RestoreFixture::StartCacheDaemon(const std::vector<std::string>& modes)
{
    cache_ = std::make_unique<StandInDaemon>("memokeepd", modes);
    ASSERT_TRUE(cache_->Ready());
}

// Opened on first use and kept until the next Seed or TearDown. The id is the index into the three
// slots, so it has to be 0, 1 or 2.
db::ViewDBInterface& RestoreFixture::View(uint64_t view_id)
{
    auto& view = views_[view_id];
    if (!view) {
        view = std::make_unique<db::ViewDBInterface>();
        EXPECT_EQ(0, db::Manager::GetViewDB(view_id, *view));
    }
    return *view;
}

std::string RestoreFixture::Stat(const std::string& path)
{
    std::string line = CommandOutput("stat -c '%u:%g %a %Y' '" + path + "' 2>/dev/null");
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

std::string RestoreFixture::Listing(const std::string& dir)
{
    // With -A dot files are listed but . and .. are not, so one forgotten hidden file is enough to
    // make the text non-empty.
    return CommandOutput("ls -A1 '" + dir + "' 2>/dev/null | sort");
}
