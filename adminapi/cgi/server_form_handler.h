// Base of a request handler: holds the request object and leaves the
// request entry to the derived class.
#pragma once

#include "adminapi/cgi/web_man.h"

class ServerFormHandler {
public:
    // `name` is kept for the call form (the program passes null).
    explicit ServerFormHandler(const char* name, cgi::CgiReply& reply = cgi::StdoutReply(),
                               int input_fd = 0);
    virtual ~ServerFormHandler();
    ServerFormHandler(const ServerFormHandler&) = delete;
    ServerFormHandler& operator=(const ServerFormHandler&) = delete;

    // The request entry.
    virtual void Process() = 0;
    // Request locks of the base contract; requests here need none.
    virtual void ExLock() {}
    virtual void ShLock() {}

protected:
    WebMan m_web;
};
