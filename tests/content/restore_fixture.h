// A small appliance for the restore tests: volume1 with the home of alice
// (view 1) and the encrypted shared folder "docs" (view 2, its default key
// handed out by the cache daemon's stand-in), the package stores under
// volume1/@tarnwell/@sync filled by tarnwell-seed, and outside tools
// (stat, getfattr, cmp, diff) as judges.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "content_test_files.h"
#include "foundation/anchored_folder.h"
#include "foundation/fd_io.h"
#include "pkgctl/db/view_db.h"
#include "support/scratch_root.h"
#include "support/standin_daemon.h"

class RestoreFixture : public testing::Test {
protected:
    static constexpr uint64_t kHomeView = 1;  // alice's home
    static constexpr uint64_t kDocsView = 2;  // the encrypted shared folder "docs"
    static constexpr const char* kDocsKeyText = "docs-default-key";

    void SetUp() override;
    void TearDown() override;

    // Seeds the scenario (tarnwell-seed's format; its relative
    // "content_file" paths start in PeerDir()) and opens the stores.
    // Node ids are as the scenario fixed them.
    void Seed(const Json::Value& scenario);
    // The successive contents as a version stored like the sync server
    // does (PeerChain), encrypted for the docs view.
    Json::Value StoredContent(uint64_t view_id, const std::string& name, const std::vector<Bytes>& contents);
    // Starts the cache daemon's stand-in, which hands out the docs key.
    void StartCacheDaemon(const std::vector<std::string>& modes = {});

    db::ViewDBInterface& View(uint64_t view_id);

    std::string Volume() const { return root_.path() + "/volume1"; }
    std::string Home() const { return Volume() + "/homes/alice"; }
    std::string Docs() const { return Volume() + "/docs"; }
    std::string PeerDir() const { return root_.path() + "/peer"; }
    // The working folder the tests restore into (made by SetUp), and held
    // open as the restore code takes it.
    std::string Work() const { return Volume() + "/@tmp/work"; }
    HeldFolder WorkFolder() const { return {work_fd_.get(), Work()}; }
    // A folder opened for a test (closed at TearDown).
    HeldFolder Hold(const std::string& path);

    // `stat -c "%u:%g %a %Y"` of path ("" when it fails).
    static std::string Stat(const std::string& path);
    // Every name in dir, sorted, one per line ("" for an empty folder).
    static std::string Listing(const std::string& dir);

    ScratchRoot root_;

private:
    std::unique_ptr<db::ViewDBInterface> views_[3];
    std::unique_ptr<StandInDaemon> cache_;
    ScopedFd work_fd_{-1};
    std::vector<ScopedFd> held_;
    int chains_ = 0;
};
