// The openssl command line as an independent TLS peer: a throw-away test
// PKI made with `openssl req`/`x509`, and s_server/s_client child processes
// with piped standard input and output.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

// In `dir`: a CA (ca.pem/ca.key), a server certificate signed by it for
// CN "p.q.r" with subjectAltName DNS:*.q.r and DNS:alt.example (server.pem,
// server.key), and a self-signed look-alike (rogue.pem, rogue.key).
struct TestPki {
    explicit TestPki(const std::string& dir);
    bool ok = false;
    std::string dir;
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    // The signature text of a certificate as `openssl x509 -noout -text`
    // prints it, with the line breaks and indentation removed.
    std::string SignatureOf(const std::string& cert) const;
};

class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    // Reads stdout+stderr until `text` appeared or `seconds` passed.
    bool WaitFor(const std::string& text, int seconds);
    const std::string& Output() const { return output_; }
    bool Send(const std::string& data);
    void CloseInput();
    // SIGKILL and reap.
    void Kill();

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string output_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();
// s_server on a free port, serving the given certificate; waits until it
// accepts. Empty port on failure.
struct OpenSslServer {
    OpenSslServer(const TestPki& pki, const std::string& cert, const std::string& key);
    int port = 0;
    std::unique_ptr<ChildProcess> process;
};
