// Where the description lives, its cached reading, saving, and failure
// injection.
#include "appliance/sdk/description.h"

#include "appliance/sdk/errors.h"
#include "appliance/sdk/keyvalue.h"
#include "foundation/system_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

namespace appliance {
namespace {

// The last description read, kept while the file's text stays the same.
// (Comparing the text, not the time stamp: two saves within one clock tick
// must not be mistaken for one.)
struct Cache {
    std::mutex lock;
    std::string path;
    std::string text;
    std::shared_ptr<const Description> description;
    // The buffer each reading goes into, kept so that a large description
    // (thousands of users) read on every call costs a copy, not fresh
    // pages each time.
    std::string scratch;
};

Cache& TheCache()
{
    static Cache* cache = new Cache; // never destroyed: usable from static destructors
    return *cache;
}

// The whole file into `text` (its capacity reused).
bool ReadFile(const std::string& path, std::string& text)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    size_t size = fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    text.resize(size + 1);  // one byte more shows a file that grew
    size_t used = 0;
    ssize_t n;
    while ((n = read(fd, &text[used], text.size() - used)) > 0) {
        used += static_cast<size_t>(n);
        if (used == text.size())
            text.resize(text.size() * 2);
    }
    close(fd);
    text.resize(used);
    return n == 0;
}

} // namespace

std::string DescriptionPath()
{
    return SystemPath("/etc/tw-appliance/appliance.json");
}

std::shared_ptr<const Description> CurrentDescription()
{
    std::string path = DescriptionPath();
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> hold(cache.lock);
    std::string& text = cache.scratch;
    bool readable = ReadFile(path, text);
    if (!readable) {
        cache.path.clear();
        cache.description.reset();
        APPLIANCE_FAIL(VLIB_ERR_NO_DESCRIPTION);
        return nullptr;
    }
    if (cache.path != path || cache.text != text) {
        cache.path = path;
        cache.text.swap(text);
        auto fresh = std::make_shared<Description>();
        std::string error;
        if (ParseDescription(cache.text, *fresh, error) == 0) {
            cache.description = std::move(fresh);
        } else {
            // Reported once per version of the file.
            fprintf(stderr, "appliance description %s: %s\n", path.c_str(), error.c_str());
            cache.description.reset();
        }
    }
    if (!cache.description)
        APPLIANCE_FAIL(VLIB_ERR_NO_DESCRIPTION);
    return cache.description;
}

int Description::Save(std::string* error) const
{
    namespace fs = std::filesystem;
    auto fail = [&](const std::string& what) {
        if (error)
            *error = what;
        return -1;
    };
    std::string path = DescriptionPath();
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    if (ec)
        return fail("cannot create " + fs::path(path).parent_path().string() + ": " + ec.message());

    // Write beside it and rename, so a reader never sees half a file.
    std::string temp = path + ".tmp." + std::to_string(getpid());
    std::string text = FormatDescription(*this);
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail("cannot write " + temp);
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return fail("cannot write " + path);
    }

    for (const auto& [file, keys] : kv_files) {
        std::string real = SystemPath(file);
        fs::create_directories(fs::path(real).parent_path(), ec);
        for (const auto& [key, value] : keys)
            if (WriteKeyValue(real.c_str(), key.c_str(), value.c_str(), "%s=\"%s\"\n") < 0)
                return fail("cannot write " + key + " to " + real);
    }
    return 0;
}

bool InjectedFailure(const char* function)
{
    std::shared_ptr<const Description> d = CurrentDescription();
    if (!d)
        return false;
    auto it = d->failures.find(function);
    if (it == d->failures.end())
        return false;
    VLIBCErrSetEx(it->second, "appliance-sdk", 0);
    return true;
}

std::shared_ptr<const Description> DescriptionFor(const char* function)
{
    if (InjectedFailure(function))
        return nullptr;
    return CurrentDescription();
}

} // namespace appliance
