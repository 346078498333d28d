// Downloads: scratch folders, header lines, one file, a folder as a zip stream.
#include "adminapi/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "adminapi/handler_log.h"
#include "adminapi/tarnwell_handler.h"
#include "appliance/sdk/codepage.h"
#include "foundation/anchored_folder.h"
#include "foundation/child_process.h"
#include "foundation/fd_io.h"
#include "foundation/scratch_folder.h"
#include "foundation/logger.h"
#include "pkgctl/package_paths.h"
#include "pkgctl/package_settings.h"

namespace {

constexpr const char* kComponent = "default_component";
constexpr const char* kOctetStream = "application/octet-stream";
constexpr const char* kPersonalSettings = "QOVA.PMX.App.PersonalSettings.Instance";
// Characters an old Internet Explorer cannot take in a saved file's name.
constexpr std::string_view kMsie6Unsafe = "\"#%*/:;<>?\\|";
// Pipe buffer between zip and the download (the kernel's unprivileged
// maximum, /proc/sys/fs/pipe-max-size, is 1 MiB by default).
constexpr int kZipPipeBytes = 1 << 20;
// "@tmp" of the volume is shared with the platform's own programs, so all
// may make their folders there; the sticky bit keeps everyone's entries
// (this program's scratch folders among them) from being renamed or
// removed by others.
constexpr mode_t kScratchRootMode = 01777;
// The platform converts names in a buffer of this size.
constexpr int kCodePageBufferSize = 2048;

bool IsMsie6(const _tag_qova_browser_info_& browser)
{
    return browser.type == kBrowserMsie && browser.version[0] == '6';
}

std::string ContentDisposition(const std::string& quoted_name)
{
    // The blank before the line end is what the pages have always received.
    return "Content-Disposition: attachment; filename=\"" + quoted_name + "\" ";
}

}  // namespace

int CreateDownloadFolder(ScratchFolder& folder)
{
    std::string volume;
    if (GetDBVolume(volume) < 0 || volume.empty())
        return -1;
    // The volume's root is root's; "@tmp" below it is adopted only when no
    // one else can change what lies in it.
    const ScopedFd volume_fd(open(volume.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (volume_fd.get() < 0)
        return -1;
    const std::string scratch = volume + "/@tmp";
    const ScopedFd scratch_fd(OpenOrMakeTrustedFolderAt(volume_fd.get(), "@tmp", kScratchRootMode));
    if (scratch_fd.get() < 0) {
        int error = errno;
        if (error == EPERM)
            Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): '%s' is not root's own folder (another owner, or "
                        "others may write it without the sticky bit): not used\n", __LINE__, scratch.c_str());
        else
            Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): mkdir(%s): %s (%d)\n", 306, scratch.c_str(),
                        strerror(error), error);
        return -1;
    }
    // Downloads and diagnose packs killed before their end left these.
    SweepDeadScratchFoldersAt(scratch_fd.get());
    if (folder.Make(scratch_fd.get(), scratch) < 0) {
        int error = errno;
        Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): mkdtemp(%s): %s (%d)\n", __LINE__,
                    scratch.c_str(), strerror(error), error);
        return -1;
    }
    return 0;
}

std::string QuotedHeaderName(std::string_view name, bool escape_backslash)
{
    std::string quoted;
    quoted.reserve(name.size());
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            continue;
        if (c == '"' || (c == '\\' && escape_backslash))
            quoted += '\\';
        quoted += c;
    }
    return quoted;
}

std::string Msie6FileName(const std::string& name)
{
    std::string replaced = name;
    for (char& c : replaced)
        if (kMsie6Unsafe.find(c) != std::string_view::npos)
            c = '-';
    char code_page[VLIB_CODEPAGE_NAME_SIZE] = {};
    if (VLIBCCodePageGet(VLIB_CODEPAGE_SYSTEM, code_page) == 0) {
        char converted[kCodePageBufferSize] = {};
        if (VLIBCUnicodeStrUTF8ToCP(code_page, replaced.c_str(), converted, sizeof converted) != -1)
            return QuotedHeaderName(converted, false);
    }
    return QuotedHeaderName(name, true);
}

std::vector<std::string> DownloadHeaderLines(const char* name, bool ranges,
                                             const _tag_qova_browser_info_& browser, bool has_mime)
{
    std::vector<std::string> lines;
    if (name && !has_mime) {
        switch (browser.type) {
        case kBrowserFirefox:
        case kBrowserChrome:
        case kBrowserSafari:
            lines.push_back(ContentDisposition(QuotedHeaderName(name, true)));
            break;
        case kBrowserMsie:
            if (IsMsie6(browser)) {
                lines.push_back(ContentDisposition(Msie6FileName(name)));
            } else {
                lines.push_back("X-Download-Options: noopen");
                lines.push_back(ContentDisposition(QuotedHeaderName(name, true)));
            }
            break;
        default:
            break;
        }
    }
    lines.push_back(std::string("Accept-Ranges: ") + (ranges ? "bytes" : "none"));
    return lines;
}

std::string ZipCodePage(const Json::Value& settings, const std::string& ui_language)
{
    if (settings.isObject() && settings.isMember(kPersonalSettings)) {
        const Json::Value& personal = settings[kPersonalSettings];
        if (personal.isObject() && personal["codepage"].isString()) {
            std::string code_page = personal["codepage"].asString();
            if (!code_page.empty() && code_page.front() != '-')
                return code_page;
        }
    }
    return ui_language;
}

void TarnwellHandler::WriteDownloadHeaders(const char* name, bool ranges)
{
    const bool has_mime = m_web.In("mime", nullptr) != nullptr;
    for (const std::string& line : DownloadHeaderLines(name, ranges, m_browser, has_mime))
        m_web.reply().HeaderLine(line);
}

int TarnwellHandler::SendFile(const std::string& name, int dir_fd, const std::string& file)
{
    const ScopedFd fd(openat(dir_fd, file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    WriteDownloadHeaders(name.c_str(), true);
    unsetenv("MOD_X_SENDFILE_ENABLED");
    if (m_outputter.Output(fd.get(), kOctetStream) == 0) {
        HandlerSyslog(827, "fileOutputer");
        return -1;
    }
    return 0;
}

int TarnwellHandler::SendZip(const std::string& name, int dir_fd)
{
    if (dir_fd < 0) {
        // Without its folder the child would zip whatever its working folder is.
        HandlerSyslog(__LINE__, "Cannot zip %s: no folder", name.c_str());
        return -1;
    }
    Json::Value settings;
    m_web.loadUserJsonSettings(settings);
    const std::string code_page = ZipCodePage(settings, m_web.GetUILanguage());

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        HandlerSyslog(__LINE__, "pipe for zip: %s", strerror(errno));
        return -1;
    }
    // A larger pipe lets zip and the copy to the client run with fewer turns.
    fcntl(out[0], F_SETPIPE_SZ, kZipPipeBytes);
    ChildOptions options;
    options.stdin_fd = ChildOptions::kNullFd;
    options.stdout_fd = out[1];
    options.work_dir_fd = dir_fd;
    DefaultSigchldScope waitable;
    pid_t zip = StartChild({ZipCommandPath(), "-q", "-0", "-G", "-r", "-yf", "-cp", code_page, "-", "."},
                           options);
    int start_error = errno;
    close(out[1]);
    FILE* stream = zip < 0 ? nullptr : fdopen(out[0], "r");
    if (!stream) {
        // A folder zip cannot enter, a zip that cannot start: nothing written.
        HandlerSyslog(__LINE__, "Cannot zip %s: %s", name.c_str(), strerror(zip < 0 ? start_error : errno));
        close(out[0]);
        if (zip >= 0)
            WaitChild(zip);
        return -1;
    }
    // The first byte decides: a zip that ends without writing anything
    // (nothing to pack, a failure) is refused before any header is sent.
    int first = fgetc(stream);
    if (first == EOF) {
        fclose(stream);
        HandlerSyslog(__LINE__, "zip of %s wrote nothing (status %d)", name.c_str(), WaitChild(zip));
        return -1;
    }
    ungetc(first, stream);
    WriteDownloadHeaders(name.c_str(), true);
    m_outputter.Output(stream, name.c_str(), kOctetStream);
    fclose(stream);  // before waiting: a zip cut off by the client must not block on the pipe
    int status = WaitChild(zip);
    if (status != 0)
        HandlerSyslog(__LINE__, "zip of %s ended with status %d", name.c_str(), status);
    return 0;
}
