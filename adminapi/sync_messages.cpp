/*
 * Builds and sends the two kinds of message: a user request that blocks until the sync server
 * answers, and a one-way note to the client daemon. The first turns the answer into an int for the
 * caller, while the second has nothing to return and leaves a failure in the log.
 */
#include "adminapi/sync_messages.h"

#include <climits>
#include <cstdint>

#include "foundation/logger.h"
#include "pkgctl/user_change_notices.h"

namespace {

const char* const kComponent = "default_component";

}  // namespace

int SendUserDbRequest(int action, const std::string& name, int user_type)
{
    const PObject request = MakeUserDbRequest(action, name, user_type);
    Logger::Log(7, kComponent, "[DEBUG] tarnwell(%d): >>> req:%s\n", __LINE__, request.ToString().c_str());
    // Received in 64 bits and clamped at the end, because a plain cast could change the meaning:
    // 4294967296 would become 0, but is returned as INT_MAX.
    int64_t result = 0;
    PObject reply;
    if (AskSyncServer(request, result, &reply) < 0) {
        Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): Failed to send user '%s' request, action:%d, type:%d\n",
                    __LINE__, name.c_str(), action, user_type);
        // A refusal may also be -1, so only the log tells the two apart.
        return -1;
    }
    Logger::Log(7, kComponent, "[DEBUG] tarnwell(%d): <<< rep:%s\n", __LINE__, reply.ToString().c_str());
    // Any refusal stays negative, whatever its size.
    if (result < 0)
        return result < INT_MIN ? INT_MIN : static_cast<int>(result);
    return result > INT_MAX ? INT_MAX : static_cast<int>(result);
}

void NotifySyncClient(const PObject& message)
{
    const int sent = SendToClientDaemon(message);
    if (sent == kClientDaemonUnreachable)
        Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): connect to peerlinkd failed\n", __LINE__);
    if (sent < 0)
        Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): send to peerlinkd failed\n", __LINE__);
}
