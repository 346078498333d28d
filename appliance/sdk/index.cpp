/*
 * Records each index notice as one JSON line appended to a file. The two public functions differ
 * only in the name they pass to Record, which serves both to select the injected failure and as
 * the "function" field of the line.
 */
#include "appliance/sdk/index.h"

#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "foundation/system_root.h"

#include <fcntl.h>
#include <unistd.h>

#include <json/json.h>

#include <filesystem>

namespace {

int Record(const char* function, const char* path, int flags, int code)
{
    // Checked before anything else, so an injected failure leaves no line in the file.
    if (appliance::InjectedFailure(function))
        return -1;
    if (!path) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    Json::Value notice;
    notice["function"] = function;
    notice["path"] = path;
    notice["flags"] = flags;
    notice["code"] = code;
    Json::StreamWriterBuilder builder;
    // Empty indentation keeps the object on one line, which the one-notice-per-line format depends
    // on.
    builder["indentation"] = "";
    std::string line = Json::writeString(builder, notice) + "\n";

    std::string file = appliance::IndexNoticesPath();
    // Passing an error code keeps create_directories from throwing on a file-system error. The
    // code is not examined, because the open below fails if the folder is missing.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
    // One write per line in append mode, so concurrent callers never mix lines.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (fd >= 0)
        close(fd);
    // Covers both a failed open and a write that stored less than the whole line.
    if (!ok) {
        APPLIANCE_FAIL(VLIB_ERR_IO);
        return -1;
    }
    return 0;
}

} // namespace

std::string appliance::IndexNoticesPath()
{
    return SystemPath("/var/run/tw-appliance/index-notices.jsonl");
}

int QOVAIndex(const char* path, int flags, int code)
{
    return Record("QOVAIndex", path, flags, code);
}

int VLIBQovaFileIndexAdd(const char* path, int flags, int code)
{
    return Record("VLIBQovaFileIndexAdd", path, flags, code);
}
