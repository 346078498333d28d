// IPCSender: the client side of one request/response conversation with a
// daemon over a unix socket: connect, send one PObject in the stream format
// and, when asked, wait for one PObject in reply. One connection carries one
// request.
//
//   IPCSender sender;
//   if (sender.Connect(SystemPath("/tmp/user_db_handler_sock")) == 0 &&
//       sender.Request(request, true, reply) == 0) { ... }
//
// Every operation returns 0 or -1; the reason stands in the log lines of
// the channel and the stream. After a failed Send the connection is at an
// undefined point of the stream: close it. Nothing is written before the
// value (a daemon that wants a header word needs the channel itself:
// GetChannel().WriteUInt32(2) before Send).
// One sender per conversation, used by one thread.
#pragma once

#include <string>

#include "foundation/channel.h"
#include "foundation/pobject.h"

class IPCSender {
public:
    IPCSender();
    virtual ~IPCSender();
    IPCSender(const IPCSender&) = delete;
    IPCSender& operator=(const IPCSender&) = delete;

    // Unix socket path, used as given (see Channel::Connect for the checks).
    int Connect(const std::string& path);
    // Adopts a connected descriptor (linger 1 s, non-blocking).
    int Open(int fd);
    // TCP to 127.0.0.1 and port.
    int ConnectTcp(int port);
    void Close();

    // Sends request; with wait, then reads the reply into reply (which
    // should be a fresh null). Without wait, 0 right after the send.
    virtual int Request(const PObject& request, bool wait, PObject& reply);
    // Writes value and flushes.
    virtual int Send(const PObject& value);
    // Reads one value into value.
    virtual int Recv(PObject& value);

    // For timeouts, abort flags and raw header words.
    Channel& GetChannel() { return channel_; }

private:
    Channel channel_;
};
