#include "support/unprivileged_files.h"

#include <sys/fsuid.h>
#include <unistd.h>

namespace {

// The conventional ids of "nobody", which owns nothing in a scratch root.
constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNobodyGid = 65534;

}  // namespace

UnprivilegedFiles::UnprivilegedFiles()
{
    if (geteuid() != 0)
        return;
    setfsgid(kNobodyGid);
    setfsuid(kNobodyUid);
    switched_ = true;
}

UnprivilegedFiles::~UnprivilegedFiles()
{
    if (!switched_)
        return;
    // Back to root's file-system ids, which brings its overrides back.
    setfsuid(0);
    setfsgid(0);
}
