/*
 * Makes a temporary folder tree and points TARNWELL_ROOT at it until the object ends, then puts
 * the variable back. Also finds the build and source folders, from the environment or compiled-in
 * defaults.
 */
#include "support/scratch_root.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

ScratchRoot::ScratchRoot()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tw-root-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    for (const char* dir : {"/tmp", "/var/run", "/var/packages", "/etc"})
        fs::create_directories(root_ + dir);
    if (const char* old = std::getenv("TARNWELL_ROOT")) {
        // Tells a variable that was set but empty from one that was not set, which the destructor
        // must remove.
        had_previous_ = true;
        previous_ = old;
    }
    setenv("TARNWELL_ROOT", root_.c_str(), 1);
}

ScratchRoot::~ScratchRoot()
{
    if (had_previous_)
        setenv("TARNWELL_ROOT", previous_.c_str(), 1);
    else
        unsetenv("TARNWELL_ROOT");
    if (!std::getenv("TW_KEEP_SCRATCH")) {
        // With an error code remove_all reports failure without throwing, as a destructor must.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
}

static std::string EnvOr(const char* name, const char* fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

std::string BuildDir() { return EnvOr("TW_BUILD_DIR", TW_DEFAULT_BUILD_DIR); }
std::string SourceDir() { return EnvOr("TW_SOURCE_DIR", TW_DEFAULT_SOURCE_DIR); }
