// A shared library loaded on first use, for what only one code path needs
// (libcurl in the update-server action): linking it would make every start
// of a once-per-request program pay for loading it and the libraries it
// needs, used or not.
//
// The library is opened with dlopen at the first Symbol() call, by its
// versioned file name (e.g. "libcurl.so.4", the name the runtime package
// installs), and stays loaded until the object is destroyed. A library that
// cannot be opened, or a symbol it lacks, gives null and logs one ERROR
// under "utility_debug" with dlerror's text; a later call tries again.
// Not thread-safe: one object per thread, or the caller locks.
#pragma once

#include <string>

class SharedLibrary {
public:
    explicit SharedLibrary(std::string file_name);
    ~SharedLibrary();  // dlclose when loaded
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The address of symbol `name`, or null (see above).
    void* Symbol(const char* name);

    // The function `name` as a pointer of type Fn, e.g.
    // Function<CURL*()>("curl_easy_init"); null as for Symbol.
    template <typename Fn>
    Fn* Function(const char* name)
    {
        return reinterpret_cast<Fn*>(Symbol(name));
    }

    bool Loaded() const { return handle_ != nullptr; }

private:
    std::string file_name_;
    void* handle_ = nullptr;
};
