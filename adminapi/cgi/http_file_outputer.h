// Streams a file or a pipe as the body of the CGI reply.
//
// The caller may first add its own header lines (Content-Disposition, ...)
// through CgiReply::HeaderLine; Output adds "Content-Type" (and, for a file,
// "Content-Length"), closes the header block and copies the data.
#pragma once

#include <cstdio>

#include "adminapi/cgi/cgi_reply.h"

class HTTPFileOutputer {
public:
    HTTPFileOutputer();
    explicit HTTPFileOutputer(cgi::CgiReply& reply);

    // Sends the regular file at `path`: non-zero on success; 0 when it
    // cannot be opened or is not a regular file (then nothing is written).
    int Output(const char* path, const char* mime_type);
    // The same for the file open at fd (sent from its start; fd stays open).
    int Output(int fd, const char* mime_type);
    // Sends what `stream` yields until its end; `name` is the download's
    // file name, already given in the caller's header lines. Non-zero when
    // the whole stream was copied.
    int Output(FILE* stream, const char* name, const char* mime_type);

private:
    cgi::CgiReply* reply_;
};
