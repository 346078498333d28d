/*
 * Resolves symbols through one cached handle: the first lookup pays for dlopen, later ones reuse
 * it, and the destructor closes it, so addresses handed out must not be used once the object is
 * gone.
 */
#include "foundation/shared_library.h"

#include <dlfcn.h>

#include "foundation/logger.h"

namespace {

const char kComponent[] = "utility_debug";

}  // namespace

SharedLibrary::SharedLibrary(std::string file_name) : file_name_(std::move(file_name)) {}

SharedLibrary::~SharedLibrary()
{
    if (handle_)
        dlclose(handle_);
}

void* SharedLibrary::Symbol(const char* name)
{
    if (!handle_) {
        // RTLD_LOCAL: its symbols must not interpose on the program's own
        // (static) copies of libraries it also uses, such as OpenSSL.
        handle_ = dlopen(file_name_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* why = dlerror();
            Logger::Log(3, kComponent, "[ERROR] utility(%d): dlopen(%s): %s\n", __LINE__, file_name_.c_str(),
                        why ? why : "unknown error");
            return nullptr;
        }
    }
    // Clears an error left by an earlier dl call, so the text read after a null result belongs to
    // this dlsym.
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address) {
        const char* why = dlerror();
        Logger::Log(3, kComponent, "[ERROR] utility(%d): dlsym(%s, %s): %s\n", __LINE__, file_name_.c_str(), name,
                    why ? why : "null symbol");
    }
    return address;
}
