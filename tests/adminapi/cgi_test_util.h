// Small helpers for the CGI layer tests: a reply captured in memory and a
// request body served from a pipe.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

// A stdio stream whose bytes can be read back as text.
class CapturedOutput {
public:
    CapturedOutput() : file_(tmpfile()) {}
    ~CapturedOutput() { fclose(file_); }
    FILE* stream() { return file_; }
    std::string Text()
    {
        fflush(file_);
        std::string text;
        rewind(file_);
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, file_)) > 0)
            text.append(buffer, n);
        return text;
    }

private:
    FILE* file_;
};

// A descriptor from which `body` can be read, then end of input.
inline int BodyFd(const std::string& body)
{
    FILE* f = tmpfile();
    fwrite(body.data(), 1, body.size(), f);
    fflush(f);
    int fd = dup(fileno(f));
    fclose(f);
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// Sets the CGI meta-variables of a typical request (unset when null).
inline void SetCgiEnv(const char* method, const char* query, const char* content_type,
                      const std::string* body_length)
{
    auto set = [](const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    };
    set("REQUEST_METHOD", method);
    set("QUERY_STRING", query);
    set("CONTENT_TYPE", content_type);
    set("CONTENT_LENGTH", body_length ? body_length->c_str() : nullptr);
}
