// A scratch system root with an open user database, and a helper that
// writes rows straight into it (the user-change operations are elsewhere).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "pkgctl/db/sqlite_store.h"
#include "pkgctl/user_manager.h"
#include "support/scratch_root.h"

class UserDbFixture : public ::testing::Test {
protected:
    // The directory must exist before Initialize, which is given a database path inside it.
    void SetUp() override
    {
        sync_root_ = scratch_.path() + "/sync";
        ASSERT_EQ(0, mkdir(sync_root_.c_str(), 0755));
        db_path_ = sync_root_ + "/user-db.sqlite";
        ASSERT_EQ(0, UserManager::Initialize(db_path_));
    }
    void TearDown() override { UserManager::Destroy(); }

    // ASSERT_EQ needs a void function, and a failure leaves only this helper; the calling test
    // runs on.
    static void Sql(const std::string& sql)
    {
        std::string error;
        ASSERT_EQ(SQLITE_OK, db::ExecScript(UserManager::db, sql.c_str(), &error)) << error << " in " << sql;
    }

    // Adds a user row; returns its row id.
    static uint64_t AddUserRow(const std::string& name, int type, uint64_t view, int attribute = 0, int uid = 1000)
    {
        db::Statement q(UserManager::db,
                        "INSERT INTO user_table (name, attribute, view_id, uid, gid, user_type, watch_path)"
                        " VALUES (?1, ?2, ?3, ?4, 100, ?5, ?6);");
        EXPECT_TRUE(q.ok());
        q.Bind(1, name);
        q.Bind(2, attribute);
        q.BindU64(3, view);
        q.Bind(4, uid);
        q.Bind(5, type);
        // The name goes in as stored, so "@photo" gets the path "/share/@photo".
        q.Bind(6, "/share/" + name);
        // EXPECT rather than ASSERT, because a function that returns a value can't use ASSERT. The
        // row id must be read before another insert on this connection changes it.
        EXPECT_EQ(SQLITE_DONE, q.Run());
        return sqlite3_last_insert_rowid(UserManager::db);
    }

    // Reads the first column of the first row. A query that yields no row fails the test, so
    // callers use it where a row must exist.
    static int64_t Scalar(const std::string& sql)
    {
        db::Statement q(UserManager::db, sql);
        EXPECT_TRUE(q.ok()) << sql;
        EXPECT_EQ(SQLITE_ROW, q.Step()) << sql;
        return q.Int(0);
    }

    ScratchRoot scratch_;
    std::string sync_root_;
    std::string db_path_;
};
