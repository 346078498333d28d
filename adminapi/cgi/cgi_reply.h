// The one CGI reply of a request, written to a stdio stream (standard output
// in the program).
//
// A CGI reply is a header block (lines ending in "\r\n", closed by an empty
// line) followed by the body. This class keeps track of where the reply
// stands so that the header block is written once and always closed, and so
// that a request which wrote nothing still ends with a valid reply:
//   - HeaderLine adds a line while the header block is open (download code
//     prints its own lines this way, never with printf);
//   - EndHeader closes the block; Body writes bytes after it (closing the
//     block first when it is still open);
//   - Finish, called once at the end of the request, answers "Status: 204"
//     when nothing was written and closes a header block left open (a
//     download that failed after its header lines) with "Status: 500".
// Only the process that built the object writes through Finish, so a child
// forked by an action never repeats or completes the parent's reply.
#pragma once

#include <cstdio>
#include <string_view>
#include <sys/types.h>

namespace cgi {

class CgiReply {
public:
    explicit CgiReply(FILE* out);
    CgiReply(const CgiReply&) = delete;
    CgiReply& operator=(const CgiReply&) = delete;

    enum class State { Nothing, HeaderOpen, BodyOpen };
    State state() const { return state_; }
    bool Written() const { return state_ != State::Nothing; }

    // One header line without its line end. Ignored (false) once the header
    // block is closed, or when the line holds a CR or LF (header injection).
    bool HeaderLine(std::string_view line);
    // Closes the header block (no effect when already closed).
    void EndHeader();
    // Body bytes; closes the header block first when needed.
    bool Body(std::string_view data);
    // A complete refusal ("Status: 403 Forbidden" ...) with a short text
    // body; ignored when something was written already.
    void Refuse(int status, std::string_view reason);
    // Ends the request: see above. Flushes the stream.
    void Finish();
    void Flush();

    FILE* stream() const { return out_; }

private:
    FILE* out_;
    State state_ = State::Nothing;
    pid_t owner_;
};

// The reply of this process, on standard output.
CgiReply& StdoutReply();

}  // namespace cgi
