// Internal to UserManager: the statement lock and the log macro.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>

#include "foundation/locks.h"
#include "foundation/logger.h"
#include "pkgctl/db/sqlite_store.h"
#include "pkgctl/user_manager.h"

// Logs "<format>" under "user_mgr_debug" with the source line first.
#define UM_LOG(level, format, ...) Logger::Log(level, "user_mgr_debug", format, __LINE__, ##__VA_ARGS__)

// Takes UserManager::mutex and the flock on UserManager::lock, but only
// while the database is open: on a closed database nothing is taken and
// Held() is false, so the operation answers -1 instead of touching a null
// handle or a closed descriptor.
class UserDbLock {
public:
    UserDbLock()
    {
        if (UserManager::lock >= 0 && UserManager::db)
            guard_.emplace(UserManager::lock, &UserManager::mutex);
    }
    // Checked after locking: another thread may have closed in between.
    bool Held() const { return guard_ && guard_->Locked() && UserManager::db; }

private:
    std::optional<MutexFlockGuard> guard_;
};

// A read under the lock: prepares `sql` (failure logged with the statement
// text), binds `values` as ?1, ?2, ..., and calls `row` for every row (a
// step failure is logged). 0 / -1.
int ReadRowsLocked(const char* sql, std::initializer_list<int64_t> values,
                   const std::function<void(db::Statement&)>& row);
