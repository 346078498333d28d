/*
 * Shortens a session id: 10 characters show 5, 32 show 8.
 */
#include "pkgctl/session_id_log.h"

#include <algorithm>

std::string SessionIdForLog(const std::string& sess_id)
{
    if (sess_id.empty())
        return "";
    return sess_id.substr(0, std::min(kLoggedSessionIdDigits, sess_id.size() / 2)) + "...";
}
