/*
 * Takes a snapshot of process-wide settings, compares two snapshots and puts one back. Capture
 * only reads; Differences and Restore both work from its results, and Restore takes a fresh
 * snapshot first so that most parts are written only where they differ. The signal and limit
 * vectors are indexed by number and have the same size in each captured state, which the loops
 * rely on. Logger fields are read and written under Logger::log_lock, the other library settings
 * without it.
 */
#include "support/process_state.h"

#include "foundation/channel.h"
#include "foundation/logger.h"
#include "foundation/temp_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

// Read from /proc: umask() itself would change the mask to read it.
unsigned CurrentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The mask is octal text after a tab, which stoul skips: 0022 gives 18. Without such a line
    // the result is 0.
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
    return 0;
}

bool SameLimit(const rlimit& a, const rlimit& b)
{
    return a.rlim_cur == b.rlim_cur && a.rlim_max == b.rlim_max;
}

// The handler (either form) and, for a handler of the program, the flags a
// caller chooses. The C library adds flags of its own when it installs an
// action (system() puts back SIGINT and SIGQUIT that way, signal() adds
// SA_RESTART), and flags mean nothing for the default or ignore.
bool SameAction(const struct sigaction& a, const struct sigaction& b)
{
    // On Linux sa_handler and sa_sigaction share storage, so this one comparison covers both
    // forms. The sa_mask of the two actions is not compared.
    if (a.sa_handler != b.sa_handler)
        return false;
    if (a.sa_handler == SIG_DFL || a.sa_handler == SIG_IGN)
        return true;
    constexpr int kChosenFlags =
        SA_SIGINFO | SA_RESTART | SA_NODEFER | SA_RESETHAND | SA_ONSTACK | SA_NOCLDSTOP | SA_NOCLDWAIT;
    return (a.sa_flags & kChosenFlags) == (b.sa_flags & kChosenFlags);
}

}  // namespace

ProcessState ProcessState::Capture()
{
    ProcessState state;
    for (char** entry = environ; entry && *entry; ++entry) {
        // The first '=' ends the name, so "A=b=c" is stored as A with the value "b=c". An entry
        // without '=' is skipped.
        const char* eq = std::strchr(*entry, '=');
        if (eq)
            state.environment[std::string(*entry, static_cast<size_t>(eq - *entry))] = eq + 1;
    }
    // When getcwd fails, cwd stays empty, and Restore takes that as no folder to go back to.
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd))
        state.cwd = cwd;
    state.umask_bits = CurrentUmask();
    // Zero-filled, with slot 0 unused. A signal number that sigaction refuses keeps its zeroed
    // entry, so it compares equal between two snapshots.
    state.actions.assign(NSIG, {});
    for (int sig = 1; sig < NSIG; ++sig)
        sigaction(sig, nullptr, &state.actions[sig]);
    sigemptyset(&state.blocked);
    // With a null new set the call changes nothing and only reports the calling thread's mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &state.blocked);
    state.limits.resize(RLIM_NLIMITS);
    for (int r = 0; r < RLIM_NLIMITS; ++r)
        getrlimit(static_cast<__rlimit_resource>(r), &state.limits[r]);

    pthread_mutex_lock(&Logger::log_lock);
    state.log_type = Logger::log_type;
    // Only the pointer is kept: the snapshot neither duplicates nor owns the stream.
    state.log_fp = Logger::log_fp;
    state.log_path = Logger::log_path.c_str();
    state.rotate_cnt = Logger::rotate_cnt;
    state.log_size = Logger::log_size;
    for (const auto& [component, level] : Logger::log_level)
        state.log_level[component.c_str()] = level;
    pthread_mutex_unlock(&Logger::log_lock);
    state.sffile_prefix = SFFile::default_prefix.c_str();
    state.tempfile_prefix = TempFile::default_prefix.c_str();
    state.cert_path = Channel::m_cert_path;
    state.key_path = Channel::m_key_path;
    state.ca_path = Channel::m_ca_path.c_str();
    return state;
}

void ProcessState::Restore() const
{
    // The loop below walks this copy of the environment, not environ itself, which unsetenv
    // changes as it goes.
    ProcessState now = Capture();
    for (const auto& [name, value] : now.environment)
        if (!environment.count(name))
            unsetenv(name.c_str());
    for (const auto& [name, value] : environment) {
        auto it = now.environment.find(name);
        if (it == now.environment.end() || it->second != value)
            setenv(name.c_str(), value.c_str(), 1);
    }
    // A failure is only reported, so the remaining parts are still put back.
    if (!cwd.empty() && now.cwd != cwd && chdir(cwd.c_str()) != 0)
        perror("restoring the working folder");
    umask(static_cast<mode_t>(umask_bits));
    // Limits first: a lowered file-size limit must be gone before SIGXFSZ
    // kills again.
    for (int r = 0; r < RLIM_NLIMITS; ++r)
        if (!SameLimit(now.limits[r], limits[r]))
            setrlimit(static_cast<__rlimit_resource>(r), &limits[r]);
    // The system lets no one change the actions of SIGKILL and SIGSTOP, so they are left out.
    for (int sig = 1; sig < NSIG; ++sig)
        if (!SameAction(now.actions[sig], actions[sig]) && sig != SIGKILL && sig != SIGSTOP)
            sigaction(sig, &actions[sig], nullptr);
    // The mask follows the dispositions: a signal that was blocked and is pending meets the
    // restored action once it is let through.
    pthread_sigmask(SIG_SETMASK, &blocked, nullptr);

    pthread_mutex_lock(&Logger::log_lock);
    FILE* opened = Logger::log_fp;
    // Closes a stream that replaced the saved one, but not a standard stream, which the rest of
    // the process still uses. The lock is held until log_fp points to the saved stream again, so
    // code that takes the lock never finds the closed one.
    if (opened && opened != log_fp && opened != stdin && opened != stdout && opened != stderr)
        fclose(opened);
    Logger::log_type = log_type;
    Logger::log_fp = log_fp;
    Logger::log_path = log_path.c_str();
    Logger::log_size = log_size;
    Logger::rotate_cnt = rotate_cnt;
    // Assigning the saved levels alone would leave components added since the snapshot in the map.
    Logger::log_level.clear();
    for (const auto& [component, level] : log_level)
        Logger::log_level[component.c_str()] = level;
    pthread_mutex_unlock(&Logger::log_lock);
    SFFile::default_prefix = sffile_prefix.c_str();
    TempFile::default_prefix = tempfile_prefix.c_str();
    Channel::m_cert_path = cert_path;
    Channel::m_key_path = key_path;
    Channel::m_ca_path = ca_path.c_str();
}

// This object is the earlier state. Text is built only from what differs, so an empty result means
// that no compared part changed.
std::string ProcessState::Differences(const ProcessState& later) const
{
    std::ostringstream out;
    for (const auto& [name, value] : later.environment) {
        auto it = environment.find(name);
        if (it == environment.end())
            out << "environment variable " << name << " was set\n";
        else if (it->second != value)
            out << "environment variable " << name << " was changed\n";
    }
    // The loop above sees only names that still exist, so removed ones need this pass the other
    // way.
    for (const auto& [name, value] : environment)
        if (!later.environment.count(name))
            out << "environment variable " << name << " was removed\n";
    if (cwd != later.cwd)
        out << "working folder moved to " << later.cwd << "\n";
    // The mask is printed in octal after a literal 0: 63 appears as 077. std::dec must follow, or
    // the signal numbers below would come out in octal too.
    if (umask_bits != later.umask_bits)
        out << "umask changed to 0" << std::oct << later.umask_bits << std::dec << "\n";
    for (int sig = 1; sig < NSIG; ++sig)
        if (!SameAction(actions[sig], later.actions[sig]))
            out << "disposition of signal " << sig << " (" << strsignal(sig) << ") changed\n";
    for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&blocked, sig) != sigismember(&later.blocked, sig))
            out << "blocking of signal " << sig << " (" << strsignal(sig) << ") changed\n";
    for (int r = 0; r < RLIM_NLIMITS; ++r)
        if (!SameLimit(limits[r], later.limits[r]))
            out << "resource limit " << r << " changed\n";
    if (log_type != later.log_type || log_fp != later.log_fp || log_path != later.log_path ||
        rotate_cnt != later.rotate_cnt)
        out << "logger output changed (mode " << later.log_type << ", path '" << later.log_path << "')\n";
    // The maps are compared by key and value, so a component that was merely added counts as a
    // change.
    if (log_level != later.log_level)
        out << "logger thresholds changed\n";
    if (sffile_prefix != later.sffile_prefix || tempfile_prefix != later.tempfile_prefix)
        out << "default prefix of the temporary files changed\n";
    if (cert_path != later.cert_path || key_path != later.key_path || ca_path != later.ca_path)
        out << "the channel's TLS file paths changed\n";
    return out.str();
}
