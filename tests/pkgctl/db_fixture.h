// A sync data root in a scratch folder with the db stores open, and small
// writers that put nodes, versions and files straight into the stores
// (the sync server's part).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "pkgctl/db/layout.h"
#include "pkgctl/db/log_manager.h"
#include "pkgctl/db/manager.h"
#include "pkgctl/db/sqlite_store.h"
#include "support/scratch_root.h"

class DbFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = scratch_.path() + "/sync";
        ASSERT_EQ(0, mkdir(root_.c_str(), 0755));
        ASSERT_EQ(0, db::Manager::Initialize(root_));
        ASSERT_EQ(0, db::LogManager::Initialize(root_));
    }
    void TearDown() override
    {
        db::Manager::Destroy(true);
        db::LogManager::Destroy();
    }

    // Runs one statement with text parameters on a store file.
    static void Sql(const std::string& file, const std::string& sql)
    {
        sqlite3* handle = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &handle));
        sqlite3_busy_timeout(handle, 10000);
        std::string error;
        int rc = db::ExecScript(handle, sql.c_str(), &error);
        sqlite3_close(handle);
        ASSERT_EQ(SQLITE_OK, rc) << error << " in " << sql;
    }

    // Adds a node below `parent` (its path built from the parent's) and
    // returns its id.
    uint64_t AddNode(uint64_t view, uint64_t parent, const std::string& name, uint64_t flags, uint32_t mtime = 0,
                     uint64_t size = 0)
    {
        std::string file = db::ViewDbPath(root_, view);
        sqlite3* handle = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &handle));
        uint64_t id = 0;
        {
            db::Statement q(handle,
                            "INSERT INTO node (parent_id, flags, mtime, size, name, path)"
                            " SELECT id, ?2, ?3, ?4, ?5, CASE path WHEN '/' THEN '/' || ?5 ELSE path || '/' || ?5 END"
                            " FROM node WHERE id = ?1;");
            EXPECT_TRUE(q.ok());
            q.BindU64(1, parent);
            q.BindU64(2, flags);
            q.Bind(3, static_cast<int64_t>(mtime));
            q.BindU64(4, size);
            q.Bind(5, name);
            EXPECT_EQ(SQLITE_DONE, q.Run());
            EXPECT_EQ(1, sqlite3_changes(handle));
            id = sqlite3_last_insert_rowid(handle);
        }
        sqlite3_close(handle);
        return id;
    }

    void AddVersion(uint64_t view, uint64_t node, uint64_t sync_id, uint64_t flags = 0,
                    const std::string& file_uuid = "", uint64_t file_id = 0)
    {
        Sql(db::ViewDbPath(root_, view),
            "INSERT INTO version (node_id, sync_id, flags, file_uuid, file_id) VALUES (" + std::to_string(node) +
                ", " + std::to_string(sync_id) + ", " + std::to_string(flags) + ", '" + file_uuid + "', " +
                std::to_string(file_id) + ");");
    }

    ScratchRoot scratch_;
    std::string root_;
};
