/*
 * Writes a reply through a state that only moves forward, from nothing written to open header to
 * open body. The writing methods check or advance that state, so Body may be called without
 * EndHeader, and a header line that comes too late is dropped.
 */
#include "adminapi/cgi/cgi_reply.h"

#include <string>
#include <unistd.h>

namespace cgi {

CgiReply::CgiReply(FILE* out) : out_(out), owner_(getpid()) {}

bool CgiReply::HeaderLine(std::string_view line)
{
    if (state_ == State::BodyOpen || line.find_first_of("\r\n") != std::string_view::npos)
        return false;
    state_ = State::HeaderOpen;
    fwrite(line.data(), 1, line.size(), out_);
    fputs("\r\n", out_);
    return true;
}

void CgiReply::EndHeader()
{
    if (state_ == State::BodyOpen)
        return;
    fputs("\r\n", out_);
    state_ = State::BodyOpen;
}

bool CgiReply::Body(std::string_view data)
{
    EndHeader();
    return fwrite(data.data(), 1, data.size(), out_) == data.size();
}

void CgiReply::Refuse(int status, std::string_view reason)
{
    if (Written())
        return;
    std::string line = "Status: " + std::to_string(status) + " ";
    line += reason;
    HeaderLine(line);
    HeaderLine("Content-Type: text/plain; charset=\"UTF-8\"");
    Body(reason);
    Body("\n");
}

void CgiReply::Finish()
{
    // Returning here also skips the flush, since a child's copy of the stdio buffer may hold bytes
    // the parent will write itself.
    if (getpid() != owner_)
        return;
    if (state_ == State::Nothing) {
        HeaderLine("Status: 204 No Content");
        EndHeader();
    } else if (state_ == State::HeaderOpen) {
        // CGI does not require Status to be the first header line, so it can still follow lines
        // already written.
        HeaderLine("Status: 500 Internal Server Error");
        EndHeader();
    }
    Flush();
}

void CgiReply::Flush() { fflush(out_); }

CgiReply& StdoutReply()
{
    static CgiReply reply(stdout);
    return reply;
}

}  // namespace cgi
