/*
 * Reads and edits text files of key=value lines. Every operation loads the whole file into a
 * string and lets FindKey locate the line; readers take its value, while the writer replaces that
 * line or appends a new one and writes everything back. An advisory flock, shared for reading and
 * exclusive for writing, coordinates users of these functions, and the writer holds it from before
 * its read until the close. Other lines, comments included, are kept as they are.
 */
#include "appliance/sdk/keyvalue.h"

#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace {

bool ReadAll(int fd, std::string& out)
{
    out.clear();
    char chunk[4096];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(chunk, static_cast<size_t>(n));
    }
}

// Writes at explicit offsets from 0, so it does not matter that ReadAll has left the file position
// at the end. The loop carries on after short writes.
bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The key of one line, or "" when the line holds none.
std::string_view LineKey(std::string_view line)
{
    if (line.empty() || line[0] == '#')
        return {};
    // The key is everything before the first '=', with no trimming: "a =1" has the key "a ", which
    // a search for "a" does not match.
    size_t eq = line.find('=');
    return eq == std::string_view::npos ? std::string_view{} : line.substr(0, eq);
}

// Expects a line that contains '=', as FindKey ensures by matching the key first.
std::string_view LineValue(std::string_view line)
{
    std::string_view value = line.substr(line.find('=') + 1);
    // The carriage return has to go before the quotes are tested, or a quoted value in a file with
    // CRLF line ends would keep its quotes.
    if (!value.empty() && value.back() == '\r')
        value.remove_suffix(1);
    // Removes one pair of quotes, so "x" in quotes gives x. The size test keeps a lone quote from
    // being taken for both ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

// Finds `key` in `text`: the value, and where its line starts and ends.
bool FindKey(const std::string& text, std::string_view key, std::string_view* value,
             size_t* line_start, size_t* line_end)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        size_t next = end == std::string::npos ? text.size() : end + 1;
        std::string_view line(text.data() + pos, (end == std::string::npos ? text.size() : end) - pos);
        // The first matching line wins and later duplicates are ignored. An empty key is refused
        // because LineKey returns "" for comments and lines without '='. The value handed back is
        // a view into text, so text must outlive it and stay unchanged.
        if (!key.empty() && LineKey(line) == key) {
            if (value)
                *value = LineValue(line);
            if (line_start)
                *line_start = pos;
            if (line_end)
                *line_end = next;
            return true;
        }
        pos = next;
    }
    return false;
}

// Reads the whole file under a shared flock; -1 with the error word set.
int ReadKeyValueFile(const char* file, std::string& text)
{
    int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        APPLIANCE_FAIL(appliance::ErrorOfErrno(errno));
        return -1;
    }
    flock(fd, LOCK_SH);
    bool ok = ReadAll(fd, text);
    close(fd); // drops the lock
    if (!ok) {
        APPLIANCE_FAIL(VLIB_ERR_IO);
        return -1;
    }
    return 0;
}

// A line format must hold exactly two "%s" and no other conversion.
bool IsLineFormat(const char* format)
{
    int strings = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%')
            continue;
        // A '%' at the very end is refused as well: the character after it is the terminating NUL,
        // so the scan never steps past the string.
        if (p[1] == 's')
            ++strings;
        else if (p[1] != '%')
            return false;
        // Skips the second character of the pair, so that "%%s" is read as a literal '%' followed
        // by an s.
        ++p;
    }
    return strings == 2;
}

// Expands a format that IsLineFormat has accepted; the first "%s" becomes the key, the second the
// value, and "%%" a single '%'. The caller's format is thus never given to printf.
std::string FormatLine(const char* format, const std::string& key, const std::string& value)
{
    std::string line;
    int arg = 0;
    for (const char* p = format; *p; ++p) {
        if (*p == '%') {
            ++p;
            if (*p == 's')
                line += arg++ == 0 ? key : value;
            else
                line += '%';
        } else {
            line += *p;
        }
    }
    return line;
}

} // namespace

int VLIBCFileGetKeyValue(const char* file, const char* key, char* buffer, int size, int)
{
    if (appliance::InjectedFailure("VLIBCFileGetKeyValue"))
        return -1;
    if (!file || !key || !buffer || size <= 0) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    std::string text;
    if (ReadKeyValueFile(file, text) < 0)
        return -1;
    std::string_view value;
    // Emptied before the search, so a missing key returns 0 with "" in the buffer.
    buffer[0] = '\0';
    if (!FindKey(text, key, &value, nullptr, nullptr))
        return 0;
    // A value that is too long is cut without an error: with size 4, "abcdef" comes back as "abc"
    // and the result is still 1.
    size_t n = std::min(value.size(), static_cast<size_t>(size) - 1);
    memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
    return 1;
}

int VLIBCFileSetKeyValue(const char* file, const char* key, const char* value,
                         const char* format)
{
    if (appliance::InjectedFailure("VLIBCFileSetKeyValue"))
        return -1;
    // The injected failure is tested only in this wrapper, so code that calls WriteKeyValue
    // directly is not affected by it.
    return appliance::WriteKeyValue(file, key, value, format);
}

int appliance::WriteKeyValue(const char* file, const char* key, const char* value,
                             const char* format)
{
    if (!format)
        format = "%s=%s\n";
    // A line break in the key or value would add lines to the file, and a '=' in the key would
    // make LineKey see a shorter key on the next read.
    if (!file || !key || !value || !*key || strpbrk(key, "=\r\n") || strpbrk(value, "\r\n") ||
        !IsLineFormat(format)) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    // Creates a missing file, and refuses a symbolic link as the last part of the path.
    int fd = open(file, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        APPLIANCE_FAIL(appliance::ErrorOfErrno(errno));
        return -1;
    }
    int result = -1;
    std::string text;
    if (flock(fd, LOCK_EX) == 0 && ReadAll(fd, text)) {
        std::string line = FormatLine(format, key, value);
        size_t start = 0, end = 0;
        if (FindKey(text, key, nullptr, &start, &end)) {
            // The range includes the old line's newline, so the format has to supply the new one,
            // as the default does.
            text.replace(start, end - start, line);
        } else {
            // Ends an unfinished last line first; otherwise "a=1" and a new "b=2" would merge into
            // "a=1b=2".
            if (!text.empty() && text.back() != '\n')
                text += '\n';
            text += line;
        }
        // Truncating first matters when the new text is shorter, since the tail of the old text
        // would otherwise remain.
        if (ftruncate(fd, 0) == 0 && WriteAll(fd, text))
            result = 0;
    }
    if (result < 0)
        APPLIANCE_FAIL(VLIB_ERR_IO);
    close(fd);
    return result;
}

int VLIBCFileCheckKeyValue(const char* file, const char* key, const char* value, int)
{
    if (appliance::InjectedFailure("VLIBCFileCheckKeyValue"))
        return -1;
    if (!file || !key || !value) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    std::string text;
    if (ReadKeyValueFile(file, text) < 0)
        return -1;
    std::string_view found;
    // Compares with the value after its quotes are removed. A missing key gives 0, even when the
    // value asked for is "".
    return FindKey(text, key, &found, nullptr, nullptr) && found == value ? 1 : 0;
}

int VLIBCFileExist(const char* path)
{
    struct stat st;
    // Follows symbolic links, so a dangling one counts as absent, as does anything else stat fails
    // on; the error word is not set.
    return path && stat(path, &st) == 0 ? 1 : 0;
}
