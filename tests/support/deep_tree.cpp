/*
 * Builds and measures deep folder chains, and runs code under a small stack or a low descriptor
 * limit. The chain functions go down one level at a time with openat and mkdirat relative to the
 * current folder, so no long path is ever formed. Both work from a duplicate of the caller's
 * descriptor, which stays open and usable.
 */
#include "support/deep_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/fd_io.h"

bool MakeFolderChain(int dir_fd, const std::string& name, size_t depth, const std::string& leaf)
{
    ScopedFd current(fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
    for (size_t i = 0; i < depth; ++i) {
        if (mkdirat(current.get(), name.c_str(), 0755) != 0)
            return false;
        // The new folder replaces its parent as `current`, so the descriptors in use do not grow
        // with depth. O_NOFOLLOW refuses a link in its place.
        current.Reset(openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (current.get() < 0)
            return false;
    }
    if (leaf.empty())
        return true;
    const ScopedFd file(openat(current.get(), "leaf.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    return file.get() >= 0 && WriteAll(file.get(), leaf.data(), leaf.size());
}

size_t FolderChainDepth(int dir_fd, const std::string& name, std::string* leaf)
{
    ScopedFd current(fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
    size_t depth = 0;
    for (;;) {
        // The first name that cannot be opened as a folder ends the count, and `current` stays at
        // the deepest one for reading the leaf.
        const int next = openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            break;
        current.Reset(next);
        ++depth;
    }
    if (leaf) {
        leaf->clear();
        const ScopedFd file(openat(current.get(), "leaf.txt", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        char buffer[4096];
        ssize_t n;
        while (file.get() >= 0 && (n = read(file.get(), buffer, sizeof buffer)) > 0)
            leaf->append(buffer, static_cast<size_t>(n));
    }
    return depth;
}

namespace {

void* RunBody(void* body)
{
    (*static_cast<const std::function<void()>*>(body))();
    return nullptr;
}

}  // namespace

void RunOnSmallStack(size_t stack_bytes, const std::function<void()>& body)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread;
    // pthread_create takes a plain void pointer, hence the const_cast; RunBody restores the const.
    // The join keeps `body`, which is only a reference, alive for as long as the thread uses it.
    if (pthread_create(&thread, &attributes, RunBody, const_cast<std::function<void()>*>(&body)) == 0)
        pthread_join(thread, nullptr);
    else
        body();  // no thread: the body still runs, on this stack
    pthread_attr_destroy(&attributes);
}

bool LimitOpenDescriptors(size_t spare)
{
    size_t open_now = 0;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (readdir(fds))
            ++open_now;
        closedir(fds);
    }
    struct rlimit limit;
    // A count of 0 means /proc/self/fd could not be listed, and a limit based on it would be
    // meaningless.
    if (open_now == 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    // The hard limit is passed back as it was read, so the soft one can be raised again later.
    limit.rlim_cur = open_now + spare;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}
