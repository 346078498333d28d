// TCP connects with a timeout and an abort flag.
//
// With a timeout (seconds, > 0) the socket is made non-blocking and the
// connect is awaited in 0.8-second slices, between which `abort` (may be
// null) is read: a non-zero value stops the attempt. A timeout of 0 makes
// the socket blocking and connect(2) itself waits. Nothing here logs.
#pragma once

#include "foundation/lumacore/socket.h"

// Connects `fd` to `host` (a name or numeric text, via getaddrinfo) and
// `port`, trying each address in turn: 0, getaddrinfo's own non-zero code,
// or -1.
int ConnectTcp(int fd, const char* host, int port, int timeout, const int* abort);
// Awaits a connect in progress on non-blocking `fd`: 0 connected, -1 failed,
// aborted or timed out (a timeout of 0 fails at once).
int WaitConnected(int fd, int timeout, const int* abort);
// A new TCP socket of the family connected to `host`: an address literal
// (see address_text.h; a port written in the text takes the place of
// `port`) is connected as parsed, other text goes through ConnectTcp. The
// descriptor, or -1 (the socket is closed).
int ConnectIPv4(const char* host, int port, int timeout, const int* abort);
int ConnectIPv6(const char* host, int port, int timeout, const int* abort);
// A new unconnected IPv4 TCP socket with the blocking mode and linger
// (seconds) applied, or null.
Lumacore::Socket* CreateTcpSocket(bool blocking, int linger_seconds);
