// File permissions that bind the calling thread for a scope, even when the
// tests run as root: the thread's file-system user and group become
// "nobody" (65534), which also drops root's permission overrides for it;
// both come back at the end of the scope. A test that is not root is bound
// by them already, and nothing changes.
//
//   chmod(folder, 0);
//   { UnprivilegedFiles scope; ... stat(folder + "/x") fails: EACCES ... }
#pragma once

#include <sys/types.h>

class UnprivilegedFiles {
public:
    UnprivilegedFiles();
    ~UnprivilegedFiles();
    UnprivilegedFiles(const UnprivilegedFiles&) = delete;
    UnprivilegedFiles& operator=(const UnprivilegedFiles&) = delete;

private:
    bool switched_ = false;
};
