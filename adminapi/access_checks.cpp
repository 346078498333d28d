// The target's account and whether the caller may act on it.
#include "adminapi/access_checks.h"

#include "adminapi/tarnwell_handler.h"
#include "platform/sdk_share.h"
#include "pkgctl/user_manager.h"
#include "pkgctl/user_records.h"

namespace {

// The platform's right codes that let a user read a shared folder.
constexpr int kRightReadOnly = 1;
// Either code lets the user in, since HasShareReadRight tests for these two values by name rather
// than by order.
constexpr int kRightReadWrite = 2;

}  // namespace

bool IsShareTarget(const std::string& target) { return !target.empty() && target[0] == '@'; }

// Open with false here, where IsShareMounted passes true. A share that fails to open counts as no
// right, so callers can't tell a missing share from a refused one.
bool HasShareReadRight(const std::string& share, const std::string& user)
{
    // The right is a live platform fact: ask the platform's record.
    SDK::Share handle;
    if (handle.Open(share, false) != 0)
        return false;
    int right = handle.GetUserRight(user);
    handle.Close();
    return right == kRightReadOnly || right == kRightReadWrite;
}

bool IsShareMounted(const std::string& target)
{
    // Must come before the next test: IsShareTarget is false for "" too, which would then be
    // answered as mounted.
    if (target.empty())
        return false;
    if (!IsShareTarget(target))
        return true;
    SDK::Share share;
    if (share.Open(target.substr(1), true) != 0)
        return false;
    // An unencrypted share counts as mounted without IsMounted being asked.
    bool mounted = !share.IsEncryptionShare() || share.IsMounted();
    share.Close();
    return mounted;
}

// For a share the gates run in order: administrator or allow_non_admin, account lookup, empty
// name, read right. allow_non_admin opens only the first gate; the right is still tested. `out`
// may already be filled when the right is refused, so use it only after 0.
int TarnwellHandler::CheckUserAccess(const std::string& target, UserInfo& out, Json::Value& result,
                                     bool allow_non_admin)
{
    if (IsShareTarget(target)) {
        const std::string name = target.substr(1);
        const bool admin = m_web.IsAdmin();
        if (!admin && !allow_non_admin) {
            SetErrorMsg(result, "warning", "err_admin_only", name + " is not admin");
            return -1;
        }
        if (UserManager::GetShareUser(name, out) < 0) {
            SetErrorMsg(result, "warning", "err_nq_service_disabled", "failed to get share user " + name);
            return -1;
        }
        // A lookup can succeed and still leave the name empty; that marks an account not enabled
        // for sync.
        if (out.name.empty()) {
            SetErrorMsg(result, "warning", "err_nq_service_disabled", "share " + name + " is not enabled");
            return -1;
        }
        // A shared folder's tree and log are for those who may read the folder.
        const std::string login = m_web.GetLoginUserName();
        if (!admin && !HasShareReadRight(name, login)) {
            SetErrorMsg(result, "warning", "error_privilege_not_enough",
                        login + " has no right on share " + name);
            return -1;
        }
        return 0;
    }
    // The target's text plays no part here: "bob" sent by ann still yields ann's account.
    const std::string name = m_web.GetLoginUserName();
    if (UserManager::GetUser(name, out) < 0) {
        SetErrorMsg(result, "warning", "err_nq_service_disabled", "failed to get user " + name);
        return -1;
    }
    if (out.name.empty()) {
        SetErrorMsg(result, "warning", "err_nq_service_disabled", "user " + name + " is not enabled");
        return -1;
    }
    return 0;
}

int TarnwellHandler::CheckLoginUserAccess(const std::string& target, uint64_t& view_id,
                                          Json::Value& result, bool allow_non_admin)
{
    UserInfo account;
    // `account` is local, so a refusal after the lookup leaves view_id as the caller set it.
    // LogEnum relies on this.
    if (CheckUserAccess(target, account, result, allow_non_admin) < 0)
        return -1;
    view_id = account.view_id;
    return 0;
}
