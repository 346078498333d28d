// An appliance for the sync-enabling tests: users with real home folders
// and shared folders on one volume that is the package's database volume,
// with an open user database there. Rows() reads it back with the sqlite3
// shell. The daemons are started by each test (StandInDaemon).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "appliance/sdk/description.h"
#include "pkgctl/package_paths.h"
#include "pkgctl/package_settings.h"
#include "pkgctl/user_manager.h"
#include "support/command_output.h"
#include "support/scratch_root.h"
#include "support/standin_daemon.h"

class SyncAppliance : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        volume_ = root_.Under("/volume1");
        for (const char* dir : {"/homes/alice", "/homes/carol", "/homes/dave", "/photo", "/@tarnwell/@sync"})
            fs::create_directories(volume_ + dir);
        description_.users = {
            {"alice", 1025, 100, volume_ + "/homes/alice", appliance::kLocalAccount, 0, false},
            {"carol", 1030, 101, volume_ + "/homes/carol", appliance::kLdapAccount, 0, false},
            {"dave", 1040, 102, volume_ + "/homes/dave", appliance::kDomainAccount, 0, false}};
        description_.shares = {{"photo", "", volume_ + "/photo", 0, "", "", "", "", ""}};
        description_.volumes = {{volume_, appliance::kInternalVolume, 0, 0, "ext4", ""}};
        ASSERT_EQ(0, description_.Save());
        fs::create_directories(PackagePath("/etc"));
        ASSERT_EQ(0, SetDBVolume(volume_));
        db_ = volume_ + "/@tarnwell/@sync/user-db.sqlite";
        ASSERT_EQ(0, UserManager::Initialize(db_));
    }
    void TearDown() override { UserManager::Destroy(); }

    // name|attribute|view_id|uid|gid|user_type|watch_path per row, then the
    // 'view_id' counter.
    std::string Rows() const
    {
        return CommandOutput("sqlite3 '" + db_ +
                             "' \"SELECT name, attribute, view_id, uid, gid, user_type, watch_path FROM user_table"
                             " ORDER BY id; SELECT value FROM config_table WHERE key = 'view_id';\"");
    }

    ScratchRoot root_;
    appliance::Description description_;
    std::string volume_;
    std::string db_;
};
