// Driver for bench/restore.sh: rebuilds one stored version with PatchFile.
//   bench_restore KEY WORKDIR OUT BASE [DELTA...]
// KEY is the share's default key text ("-" for a plain share); the DELTAs
// are given in the order they are applied; the result is renamed to OUT.
#include "content/patch_chain.h"

#include <fcntl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/fd_io.h"

namespace {

// The platform hands out a share's key in a zero-filled buffer of this size.
constexpr size_t kShareKeySize = 64;

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: bench_restore KEY WORKDIR OUT BASE [DELTA...]\n");
        return 2;
    }
    std::string key = argv[1];
    if (key == "-")
        key.clear();
    else
        key.resize(kShareKeySize, '\0');
    std::vector<std::string> deltas;
    for (int i = argc - 1; i >= 5; --i)  // the store lists the chain last-applied first
        deltas.push_back(argv[i]);
    const ScopedFd work(open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string out;
    if (work.get() < 0 || PatchFile(argv[4], deltas, key, {work.get(), argv[2]}, out) != 0)
        return 1;
    return std::rename((std::string(argv[2]) + "/" + out).c_str(), argv[3]) == 0 ? 0 : 1;
}
