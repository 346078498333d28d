/*
 * Canonicalises a path with realpath and hands the result out through the caller's buffer,
 * signalling failure by null.
 */
#include "appliance/sdk/path_resolve.h"

#include "appliance/sdk/buffers.h"
#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

char* QOVAPathResolve(const char* path, char* buffer, int size)
{
    if (appliance::InjectedFailure("QOVAPathResolve"))
        return nullptr;
    if (!path || !buffer || size <= 0) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    // Given a null second argument, realpath allocates the result itself, so the unique_ptr
    // releases it with free.
    std::unique_ptr<char, decltype(&free)> resolved(realpath(path, nullptr), &free);
    if (!resolved) {
        APPLIANCE_FAIL(appliance::ErrorOfErrno(errno));
        return nullptr;
    }
    return appliance::CopyOut(resolved.get(), buffer, size) == 0 ? buffer : nullptr;
}
