/*
 * Asks a cache daemon over a local socket for users, shares, names, a share key and the domain
 * SID, or tells it to reload. Request builds the message, Execute holds one whole conversation on
 * a connection of its own, and Ask tells a refusal from a broken conversation. The question
 * methods unpack the reply and assign the caller's output last, so a failure leaves it untouched.
 * The class has no data members, so calls share no state here.
 */
#include "platform/nxocache_ipc.h"

#include "foundation/channel.h"
#include "foundation/hex_text.h"
#include "foundation/logger.h"
#include "foundation/pstream.h"
#include "foundation/system_root.h"
#include "platform/cache_record_maps.h"

namespace {

const char kComponent[] = "nxocache_ipc_debug";
const char kSocket[] = "/tmp/memokeepd-socket";
// The word the daemon expects before every request.
constexpr uint32_t kRequestType = 2;
constexpr int kChannelBufferHint = 81920;

PObject Request(const char* action)
{
    PObject request;
    request["action"] = action;
    return request;
}

PObject Request(const char* action, const std::string& name)
{
    PObject request = Request(action);
    request["name"] = ustring(name);
    return request;
}

// Closes the channel when the conversation ends, on every path.
class ChannelCloser {
public:
    // Keeps only a reference, so the channel has to outlive the closer.
    explicit ChannelCloser(Channel& channel) : channel_(channel) {}
    ~ChannelCloser() { channel_.Close(); }

private:
    Channel& channel_;
};

} // namespace

NXOCacheIPC& NXOCacheIPC::GetInstance()
{
    // A function-local static is built on the first call, and only once even when threads race for
    // it.
    static NXOCacheIPC instance;
    return instance;
}

int NXOCacheIPC::Initialize()
{
    Logger::Log(7, kComponent, "[DEBUG] nxocache-ipc(%d): Initializing UserSessionCache...\n", __LINE__);
    return 0;
}

int NXOCacheIPC::Execute(const PObject& request, PObject& reply, bool wait)
{
    Channel channel(kChannelBufferHint);
    PStream stream;
    // Declared after the channel, so it is destroyed first and closes the channel while that still
    // exists. Every return below goes through it, a failed connect included.
    ChannelCloser closer(channel);
    if (channel.Connect(SystemPath(kSocket).c_str()) != 0) {
        Logger::Log(3, kComponent, "[ERROR] nxocache-ipc(%d): connect to cached failed\n", __LINE__);
        return -1;
    }
    if (channel.WriteUInt32(kRequestType) != 0) {
        Logger::Log(3, kComponent, "[ERROR] nxocache-ipc(%d): Failed to send ipc type\n", __LINE__);
        return -1;
    }
    if (stream.Send(channel, request) != 0) {
        Logger::Log(3, kComponent, "[ERROR] nxocache-ipc(%d): Failed to execute action: %s\n", __LINE__,
                    request.Get("action").AsString().c_str());
        return -1;
    }
    // Without `wait` the conversation ends once the request is sent: `reply` stays as it was, and
    // 0 says nothing about what the daemon did with the request.
    if (wait && stream.Recv(channel, reply) != 0) {
        Logger::Log(3, kComponent, "[ERROR] nxocache-ipc(%d): Failed to receive response\n", __LINE__);
        return -1;
    }
    return 0;
}

// Folds every transport failure into kNoConversation, then reads "ack": -1 in the reply gives
// kRefused (-2), while 0 or 5 gives 0. The daemon's own negative code is not passed on.
int NXOCacheIPC::Ask(const PObject& request, PObject& reply)
{
    if (Execute(request, reply, true) != 0)
        return kNoConversation;
    return reply.Get("ack").AsInt() < 0 ? kRefused : 0;
}

int NXOCacheIPC::GetUser(const std::string& name, UserGroupCache::User& user)
{
    // FindUser's 0 (no such user) and -1 (no conversation) both become -1 here.
    return FindUser(name, user) == 1 ? 0 : -1;
}

int NXOCacheIPC::FindUser(const std::string& name, UserGroupCache::User& user)
{
    PObject reply;
    int asked = Ask(Request("get_user", name), reply);
    if (asked == kRefused)
        return 0;
    // A reply without a named record is no user at all.
    UserGroupCache::User record;
    // The reply is read only when Ask gave 0. Otherwise the record keeps its empty name and falls
    // into the failure branch below.
    if (asked == 0 && reply.Get("user").IsMap())
        PObjectToUser(reply.Get("user"), record);
    if (record.name.empty()) {
        Logger::Log(3, kComponent, "[ERROR] nxocache-ipc(%d): Failed to get user: %s\n", __LINE__, name.c_str());
        // Two cases are left here: -1 for a broken conversation, 0 for an answer that names no
        // user.
        return asked == kNoConversation ? -1 : 0;
    }
    user = record;
    return 1;
}

int NXOCacheIPC::GetShare(const std::string& name, NXOCache::Share& share)
{
    PObject reply;
    int asked = Ask(Request("get_share", name), reply);
    if (asked == kRefused)
        return -1;
    NXOCache::Share record;
    if (asked == 0 && reply.Get("share").IsMap())
        PObjectToShare(reply.Get("share"), record); // missing volume facts are logged there
    // An empty name covers three cases: no conversation, no "share" map, and a record that names
    // no share.
    if (record.name.empty()) {
        Logger::Log(3, kComponent, "[ERROR] nxocache-ipc(%d): Failed to get share: %s\n", __LINE__, name.c_str());
        return -1;
    }
    share = record;
    return 0;
}

int NXOCacheIPC::ListNames(const char* action, std::list<std::string>& names)
{
    PObject reply;
    int asked = Ask(Request(action), reply);
    if (asked != 0)
        return asked;
    // Cleared only after a good answer, so a failed listing leaves the caller's old names in
    // place.
    names.clear();
    for (const PObject& element : reply.Get("name_list").AsArray())
        names.push_back(element.AsString().c_str());
    return 0;
}

int NXOCacheIPC::ListShareName(std::list<std::string>& names)
{
    int listed = ListNames("list_share_name", names);
    if (listed == kNoConversation)
        Logger::Log(3, kComponent, "[ERROR] nxocache-ipc(%d): Failed to list shares\n", __LINE__);
    // Turns kRefused (-2) into -1, since callers are promised only 0 or -1.
    return listed == 0 ? 0 : -1;
}

int NXOCacheIPC::ListDomainName(std::list<std::string>& names)
{
    int listed = ListNames("list_domain_name", names);
    if (listed == kNoConversation)
        Logger::Log(3, kComponent, "[ERROR] nxocache-ipc(%d): Failed to list domain name\n", __LINE__);
    return listed == 0 ? 0 : -1;
}

int NXOCacheIPC::GetShareUniqueKey(const std::string& share_name, std::string& key)
{
    PObject reply;
    if (Ask(Request("get_share_unique_key", share_name), reply) != 0)
        return -1;
    // No key at all is as useless as a malformed one.
    const PObject& text = reply.Get("key");
    std::string decoded;
    // The tests run left to right, so HexDecode is given only non-empty text.
    if (!text.IsString() || text.Empty() || HexDecode(text.AsString().c_str(), decoded) != 0) {
        Logger::Log(3, kComponent, "[ERROR] nxocache-ipc(%d): Failed to decode key: %s\n", __LINE__,
                    share_name.c_str());
        return -1;
    }
    key = decoded;
    return 0;
}

int NXOCacheIPC::GetDomainSid(std::string& sid)
{
    PObject reply;
    int asked = Ask(Request("get_domain_sid"), reply);
    if (asked == kNoConversation)
        Logger::Log(3, kComponent, "[ERROR] nxocache-ipc(%d): Failed to get domain sid\n", __LINE__);
    if (asked != 0)
        return -1;
    sid = reply.Get("sid").AsString().c_str();
    return 0;
}

int NXOCacheIPC::Reload()
{
    PObject reply;
    if (Execute(Request("reload"), reply, false) != 0) {
        Logger::Log(3, kComponent, "[ERROR] nxocache-ipc(%d): Failed to reload nxo cache \n", __LINE__);
        return -1;
    }
    return 0;
}
