/*
 * Turns one event into a single line of JSON and appends it to the log file, creating the last two
 * folders of the path when they are missing. The line is built completely before the file is
 * opened, so that it can go out in one write.
 */
#include "appliance/sdk/eventlog.h"

#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "foundation/system_root.h"

#include <json/value.h>
#include <json/writer.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace appliance {

std::string EventLogPath() { return SystemPath("/var/log/tw-appliance/events.jsonl"); }

} // namespace appliance

int QOVALogSet1(int level, int category, unsigned int code, const char* text1, const char* text2,
                const char* text3, const char* text4)
{
    if (appliance::InjectedFailure("QOVALogSet1"))
        return -1;
    Json::Value event;
    event["level"] = level;
    event["category"] = category;
    event["code"] = code;
    event["texts"] = Json::Value(Json::arrayValue);
    // The array gets four entries on each call, with "" for a null, so a text's position tells
    // which argument it was.
    for (const char* text : {text1, text2, text3, text4})
        event["texts"].append(text ? text : "");
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    const std::string line = Json::writeString(builder, event) + "\n";

    const std::string path = appliance::EventLogPath();
    // Results are not looked at: an existing folder is the normal case, and a folder that could
    // not be made shows up as a failed open below.
    mkdir(SystemPath("/var/log").c_str(), 0755);
    mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        APPLIANCE_FAIL(VLIB_ERR_IO);
        return -1;
    }
    // One write of the whole line: O_APPEND keeps concurrent lines whole.
    bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    // A short write counts as a failure too, although part of the line may then be in the file.
    if (!written) {
        APPLIANCE_FAIL(VLIB_ERR_IO);
        return -1;
    }
    return 0;
}
