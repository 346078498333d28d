/*
 * Runs one exchange in a fixed order: connect, type word, flush, request value, reply value. The
 * first step that fails logs its own line and ends the exchange with -1.
 */
#include "adminapi/service_request.h"

#include "adminapi/handler_log.h"
#include "foundation/channel.h"
#include "foundation/pstream.h"
#include "pkgctl/package_paths.h"

namespace {

// The word before every request to the service task.
constexpr uint32_t kServiceRequestType = 2;
constexpr int kServiceChannelBuffer = 81920;

}  // namespace

int SendServiceRequest(PObject& request, PObject& reply)
{
    Channel channel(kServiceChannelBuffer);
    PStream stream;
    // Its destructor runs at each return below, also after a failed Connect, so a new early return
    // needs no Close of its own.
    struct Closer {
        Channel& channel;
        ~Closer() { channel.Close(); }
    } closer{channel};
    const std::string path = ServiceTaskSocketPath();
    if (channel.Connect(path.c_str()) != 0) {
        HandlerSyslog(__LINE__, "Open channel to '%s' failed!\n", path.c_str());
        return -1;
    }
    if (channel.WriteUInt32(kServiceRequestType) != 0) {
        HandlerSyslog(__LINE__, "send request header failed!\n");
        return -1;
    }
    channel.Flush(0);
    if (stream.Send(channel, request) != 0) {
        HandlerSyslog(__LINE__, "send request to service_task failed!\n");
        return -1;
    }
    if (stream.Recv(channel, reply) != 0) {
        HandlerSyslog(__LINE__, "recv response !\n");
        return -1;
    }
    return 0;
}
