// Which children below a named folder a restore or download rebuilds for
// the caller: each passes the read check of a named node before its
// versions are read, so what she may not read is left out, unread, in a
// zip and in a restored folder alike.
#include "adminapi/handler_log.h"
#include "adminapi/tarnwell_handler.h"

bool TarnwellHandler::ReadableChildren(db::ViewDBInterface& view, const UserInfo& target, UserInfo& caller,
                                       Json::Value& result, const char* action, ChildFilter& admit)
{
    admit = {};
    if (m_web.IsAdmin())
        return true;
    if (CheckUserAccess("", caller, result, true) < 0)
        return false;
    admit = [this, &view, &target, &caller, action](const db::Node& child) {
        if (CheckPrivilege(view, target, caller, child, false))
            return true;
        HandlerSyslog(__LINE__, "%s: '%s' left out, not readable for '%s'", action, child.path.c_str(),
                      caller.name.c_str());
        return false;
    };
    return true;
}
