/*
 * Builds test certificates with openssl commands and runs openssl as a child process whose input
 * and output go through pipes. The ChildProcess constructor forks the child, WaitFor gathers its
 * output until a text appears, Send writes to its input, and Kill ends and reaps it. OpenSslServer
 * combines this with a free port to start s_server.
 */
#include "openssl_peer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/lumacore/sigpipe_guard.h"
#include "loopback.h"

namespace {

// For the shell command lines below; s must not contain a single quote.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace

TestPki::TestPki(const std::string& d) : dir(d)
{
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    WriteFileText(Path("ext.cnf"), "subjectAltName=DNS:*.q.r,DNS:alt.example\n");
    const std::string quiet = " >/dev/null 2>&1";
    // The steps build on one another: the CA has to exist before it can sign the server's request,
    // and the first failure skips the rest and leaves ok false. -nodes leaves the keys
    // unencrypted, so loading them asks for no passphrase. The server's alternative names come
    // from ext.cnf at signing time.
    ok = RunCommand("openssl req -x509" + ec + "-keyout " + Quote(Path("ca.key")) + " -out " +
                    Quote(Path("ca.pem")) + " -subj '/CN=Test CA' -days 2" + quiet) == 0 &&
         RunCommand("openssl req" + ec + "-keyout " + Quote(Path("server.key")) + " -out " +
                    Quote(Path("server.csr")) + " -subj '/CN=p.q.r'" + quiet) == 0 &&
         RunCommand("openssl x509 -req -in " + Quote(Path("server.csr")) + " -CA " + Quote(Path("ca.pem")) +
                    " -CAkey " + Quote(Path("ca.key")) + " -CAcreateserial -out " + Quote(Path("server.pem")) +
                    " -days 2 -extfile " + Quote(Path("ext.cnf")) + quiet) == 0 &&
         RunCommand("openssl req -x509" + ec + "-keyout " + Quote(Path("rogue.key")) + " -out " +
                    Quote(Path("rogue.pem")) + " -subj '/CN=p.q.r' -days 2 -addext " +
                    "'subjectAltName=DNS:*.q.r,DNS:alt.example'" + quiet) == 0;
}

std::string TestPki::SignatureOf(const std::string& cert) const
{
    const std::string text_path = Path("cert.txt");
    if (RunCommand("openssl x509 -noout -text -in " + Quote(cert) + " > " + Quote(text_path)) != 0) return "";
    std::istringstream in(ReadFileText(text_path));
    std::string line, sig;
    bool in_sig = false;
    while (std::getline(in, line)) {
        if (line.find("Signature Value:") != std::string::npos) {
            in_sig = true;
            sig.clear();  // the last such section is the certificate's own
            continue;
        }
        if (!in_sig) continue;
        size_t start = line.find_first_not_of(" \t");
        // A blank or non-hex line ends the section. Other lines are joined without their
        // indentation: "30:45:" and "02:21" become "30:45:02:21".
        if (start == std::string::npos || line.find_first_not_of("0123456789abcdef:", start) != std::string::npos) {
            in_sig = false;
            continue;
        }
        sig += line.substr(start);
    }
    return sig;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv)
{
    int in_pipe[2], out_pipe[2];
    // Close-on-exec keeps the raw pipe ends out of the executed program, while the dup2 copies
    // stay open. A child that kept the write end of its own input would see no end of file after
    // CloseInput.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) return;
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(out_pipe[1], 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    // With the parent's copies of the child's ends closed, reading out_ reaches its end once the
    // child has exited.
    in_ = in_pipe[1];
    out_ = out_pipe[0];
}

ChildProcess::~ChildProcess() { Kill(); }

bool ChildProcess::WaitFor(const std::string& text, int seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Searches all output so far, so text split over two reads is found and text that came earlier
    // matches at once. The deadline is fixed up front; new output or a signal does not extend it.
    while (output_.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || out_ < 0) return false;
        pollfd p = {out_, POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return false;
        char buf[4096];
        ssize_t r = ::read(out_, buf, sizeof buf);
        if (r <= 0) return output_.find(text) != std::string::npos;
        output_.append(buf, static_cast<size_t>(r));
    }
    return true;
}

bool ChildProcess::Send(const std::string& data)
{
    // Writing to a pipe whose reader has exited raises SIGPIPE, which by default ends the process,
    // so the guard must span the write.
    Lumacore::SigpipeGuard guard;
    return in_ >= 0 && WriteAll(in_, data.data(), data.size());
}

void ChildProcess::CloseInput()
{
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

void ChildProcess::Kill()
{
    CloseInput();
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int st;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        // With pid_ cleared, a second Kill, such as the destructor's, signals nothing. The text in
        // output_ stays readable.
        pid_ = -1;
    }
    if (out_ >= 0) ::close(out_);
    out_ = -1;
}

int FreePort()
{
    TcpListener probe;
    // The probe is gone on return, so another process may take the port first; the retries in
    // OpenSslServer allow for that.
    return probe.port;
}

OpenSslServer::OpenSslServer(const TestPki& pki, const std::string& cert, const std::string& key)
{
    (void)pki;
    for (int attempt = 0; attempt < 3 && !port; ++attempt) {
        int p = FreePort();
        process = std::make_unique<ChildProcess>(std::vector<std::string>{
            "openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(p), "-cert", cert, "-key", key,
            "-naccept", "1"});
        // s_server prints ACCEPT once it listens. After a failed try the next assignment destroys
        // the old child; after the third, port stays 0 while process keeps the last one, whose
        // output can tell why.
        if (process->WaitFor("ACCEPT", 5)) port = p;
    }
}
