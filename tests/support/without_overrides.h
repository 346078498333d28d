// Root on the calling thread without its permission overrides, for a scope:
// file modes bind it as they bind its files' owner, so a folder closed to
// its owner stops it. The only way a test running as root can make root's
// own code meet a folder it may not write (its uid, and so the owner of
// what it makes, stay root).
//
//   { const WithoutOverrides plain_owner; ASSERT_TRUE(plain_owner.Dropped()); reply = Run(); }
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

class WithoutOverrides {
public:
    WithoutOverrides()
    {
        if (syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct plain[2] = {saved_[0], saved_[1]};
        plain[0].effective &= ~(CAP_TO_MASK(CAP_DAC_OVERRIDE) | CAP_TO_MASK(CAP_DAC_READ_SEARCH) |
                                CAP_TO_MASK(CAP_FOWNER));
        dropped_ = syscall(SYS_capset, &header_, plain) == 0;
    }
    ~WithoutOverrides()
    {
        if (dropped_)
            syscall(SYS_capset, &header_, saved_);
    }
    WithoutOverrides(const WithoutOverrides&) = delete;
    WithoutOverrides& operator=(const WithoutOverrides&) = delete;

    bool Dropped() const { return dropped_; }

private:
    __user_cap_header_struct header_ = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool dropped_ = false;
};
