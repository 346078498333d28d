/*
 * Passes PObject values over one owned channel: Connect, Open or ConnectTcp sets the channel up,
 * then Send and Recv each run a local PStream over it, and any nonzero result becomes -1.
 */
#include "foundation/ipc_sender.h"

#include "foundation/pstream.h"

IPCSender::IPCSender() : channel_(81920) {}

IPCSender::~IPCSender()
{
    channel_.Close();
}

int IPCSender::Connect(const std::string& path)
{
    return channel_.Connect(path.c_str()) == 0 ? 0 : -1;
}

int IPCSender::Open(int fd)
{
    return channel_.Open(fd, true) == 0 ? 0 : -1;
}

int IPCSender::ConnectTcp(int port)
{
    return channel_.Open("127.0.0.1", port) == 0 ? 0 : -1;
}

void IPCSender::Close()
{
    channel_.Close();
}

int IPCSender::Send(const PObject& value)
{
    PStream stream;
    return stream.Send(channel_, value) == 0 ? 0 : -1;
}

int IPCSender::Recv(PObject& value)
{
    PStream stream;
    return stream.Recv(channel_, value) == 0 ? 0 : -1;
}

int IPCSender::Request(const PObject& request, bool wait, PObject& reply)
{
    // A failed send ends the request before any wait for a reply.
    if (Send(request) != 0)
        return -1;
    return wait ? Recv(reply) : 0;
}
