// NXOCacheIPC: the client of the package's cache daemon (memokeepd) on
// SystemPath("/tmp/memokeepd-socket"). One connection per question: the
// 4-byte big-endian word 2, one request map ("action", and "name" for the
// per-name questions), then one reply map with "ack" (below 0: refused;
// missing: success) and the answer.
//
// Every call returns 0 or -1 and writes its outputs only on success. A
// failure logs one or two ERROR lines under "nxocache_ipc_debug" (the
// transport's and the question's). A daemon that is not running makes
// every question fail at the connect. Stateless: any thread may call.
#pragma once

#include <list>
#include <string>

#include "foundation/pobject.h"
#include "platform/share_record.h"
#include "platform/user_group_records.h"

class NXOCacheIPC {
public:
    // The one process-wide instance.
    static NXOCacheIPC& GetInstance();

    // Logs that the client is ready; 0.
    int Initialize();

    // One conversation: request out, and with `wait` one reply read into
    // `reply` (a fresh null). 0 / -1; the connection is closed either way.
    int Execute(const PObject& request, PObject& reply, bool wait);

    // "get_user": the daemon's user record. -1 also when the reply has no
    // "user" map or the record has no name.
    int GetUser(const std::string& name, UserGroupCache::User& user);
    // The same question, telling a missing user from a failed conversation:
    // 1 found (user filled), 0 the daemon answered that there is no such
    // user (refused, or no named record), -1 no conversation (the daemon is
    // down or the reply did not arrive whole).
    int FindUser(const std::string& name, UserGroupCache::User& user);
    // "get_share": the share record (its volume facts filled as
    // NXOCache::Share::Init does; facts that cannot be had leave them
    // empty). -1 also when the reply has no "share" map or no name.
    int GetShare(const std::string& name, NXOCache::Share& share);
    // "list_share_name" / "list_domain_name": the names in the reply's
    // order (each element taken as text, so an integer 7 gives "7").
    int ListShareName(std::list<std::string>& names);
    int ListDomainName(std::list<std::string>& names);
    // "get_share_unique_key": the raw key bytes, decoded from the reply's
    // lower-case hex (any other text, and a missing or empty key, is a
    // failure).
    int GetShareUniqueKey(const std::string& share_name, std::string& key);
    // "get_domain_sid".
    int GetDomainSid(std::string& sid);
    // "reload": sent without waiting for a reply.
    int Reload();

private:
    NXOCacheIPC() = default;
    // Results of Ask besides 0.
    static constexpr int kNoConversation = -1;
    static constexpr int kRefused = -2; // "ack" below 0
    // Execute with wait, then the "ack" test.
    int Ask(const PObject& request, PObject& reply);
    int ListNames(const char* action, std::list<std::string>& names);
};
