// A scratch system root for one test: a fresh folder, set as TARNWELL_ROOT
// for the lifetime of the object, with the appliance's fixed folders made
// ("/tmp", "/var/run", "/var/packages", "/etc"). Removed again at the end
// unless TW_KEEP_SCRATCH is set (handy when a test fails).
#pragma once

#include <string>

class ScratchRoot {
public:
    ScratchRoot();
    ~ScratchRoot();
    ScratchRoot(const ScratchRoot&) = delete;
    ScratchRoot& operator=(const ScratchRoot&) = delete;

    const std::string& path() const { return root_; }
    // `absolute` placed under this root, like SystemPath.
    std::string Under(const std::string& absolute) const { return root_ + absolute; }

private:
    std::string root_;
    std::string previous_;
    bool had_previous_ = false;
};

// The build and source folders, as ctest passes them (for finding the
// programs and peer scripts a test runs).
std::string BuildDir();
std::string SourceDir();
