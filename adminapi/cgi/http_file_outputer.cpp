/*
 * Sends a download in a fixed order: checks, header lines, end of the header block, data, flush. A
 * path is opened and handed to the descriptor overload, which announces the file's size; a stdio
 * stream is sent without a length. Output returns 0 both when it refuses to start and when copying
 * fails; in the second case the header block is already closed, so the status can no longer
 * change.
 */
#include "adminapi/cgi/http_file_outputer.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool ContentTypeLine(cgi::CgiReply& reply, const char* mime_type)
{
    return reply.HeaderLine(std::string("Content-Type: ") +
                            (mime_type && *mime_type ? mime_type : "application/octet-stream"));
}

// Copies `size` bytes of `fd` into the reply, no more (the length was
// announced); false when the file ended early or could not be read.
bool CopyFile(cgi::CgiReply& reply, int fd, off_t size)
{
    char buffer[64 * 1024];
    while (size > 0) {
        // The comparison is made in off_t and the cast only below 65536, so a large size is never
        // narrowed. A 100000-byte file takes 65536 bytes, then 34464, when reads come back full.
        std::size_t want = size < static_cast<off_t>(sizeof buffer) ? static_cast<std::size_t>(size)
                                                                    : sizeof buffer;
        ssize_t n = read(fd, buffer, want);
        if (n <= 0)
            return false;
        if (!reply.Body(std::string_view(buffer, static_cast<std::size_t>(n))))
            return false;
        size -= n;
    }
    return true;
}

// Copies `stream` to its end into the reply.
bool CopyStream(cgi::CgiReply& reply, FILE* stream)
{
    char buffer[64 * 1024];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, stream)) > 0)
        if (!reply.Body(std::string_view(buffer, n)))
            return false;
    // fread gives 0 at the end and on an error alike; ferror tells them apart.
    return !ferror(stream);
}

}  // namespace

HTTPFileOutputer::HTTPFileOutputer() : reply_(&cgi::StdoutReply()) {}

// The reply is borrowed, not owned, and must outlive this object.
HTTPFileOutputer::HTTPFileOutputer(cgi::CgiReply& reply) : reply_(&reply) {}

int HTTPFileOutputer::Output(const char* path, const char* mime_type)
{
    if (!path || reply_->state() == cgi::CgiReply::State::BodyOpen)
        return 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const int sent = Output(fd, mime_type);
    close(fd);
    return sent;
}

int HTTPFileOutputer::Output(int fd, const char* mime_type)
{
    if (fd < 0 || reply_->state() == cgi::CgiReply::State::BodyOpen)
        return 0;
    struct stat st;
    // These checks precede the first header line, so after a refusal the caller can still send a
    // different reply. The seek matters because the descriptor's offset may already have moved.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || lseek(fd, 0, SEEK_SET) != 0)
        return 0;
    ContentTypeLine(*reply_, mime_type);
    reply_->HeaderLine("Content-Length: " + std::to_string(st.st_size));
    reply_->EndHeader();
    bool ok = CopyFile(*reply_, fd, st.st_size);
    reply_->Flush();
    return ok ? 1 : 0;
}

int HTTPFileOutputer::Output(FILE* stream, const char* /*name*/, const char* mime_type)
{
    if (!stream || reply_->state() == cgi::CgiReply::State::BodyOpen)
        return 0;
    ContentTypeLine(*reply_, mime_type);
    reply_->EndHeader();
    bool ok = CopyStream(*reply_, stream);
    reply_->Flush();
    return ok ? 1 : 0;
}
