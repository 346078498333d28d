// Internal to UserManager: the statement lock and the log macro.
#pragma once

#include <optional>

#include "foundation/locks.h"
#include "foundation/logger.h"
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
