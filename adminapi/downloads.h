// Downloads: the scratch folder a download is built in, and the header lines
// that make the browser save the answer under a given name. The senders
// (TarnwellHandler::WriteDownloadHeaders, SendFile, SendZip) are members of
// the handler (tarnwell_handler.h) and live in downloads.cpp.
#pragma once

#include <json/value.h>
#include <string>
#include <string_view>
#include <vector>

#include "adminapi/cgi/browser_info.h"
#include "foundation/scratch_folder.h"

// `folder` holds a new, empty scratch folder of this request in "<database
// volume>/@tmp" (root's, mode 0700, named after this process:
// foundation/scratch_folder.h). First removes the folders there whose
// request has ended (a download or diagnose pack killed midway); never one
// of a running request. "@tmp" is made with mode 01777 by fchmod when
// missing (the platform's programs share it; the sticky bit keeps each
// one's entries its own), never followed as a link, and an existing one is
// used only when it is root's and others may not write it, or only with
// the sticky bit. -1, nothing made, when the database volume is unknown,
// empty or not a folder; -1 (logged) when "@tmp" is refused or it or the
// folder cannot be made. The caller removes the folder
// (ScratchFolder::Remove) when the download is done.
int CreateDownloadFolder(ScratchFolder& folder);

// The header lines (without line ends) that go before a download's body, in
// order. `name` null or `has_mime` (the request carries a "mime" field):
// no Content-Disposition line. By browser type: 2, 3, 4 a Content-
// Disposition line; 1 with a version starting "6" the same with the name
// made safe for that browser (see Msie6FileName); 1 otherwise
// "X-Download-Options: noopen" before it; any other type none. Always
// "Accept-Ranges: bytes" (ranges) or "Accept-Ranges: none" last.
std::vector<std::string> DownloadHeaderLines(const char* name, bool ranges,
                                             const _tag_qova_browser_info_& browser, bool has_mime);

// `name` as it may stand between the double quotes of a header: control
// characters (below 0x20, and 0x7F) removed, '"' escaped as \" and, with
// `escape_backslash`, '\' as \\ (not for text already converted to a
// legacy code page, whose second bytes may be 0x5C).
std::string QuotedHeaderName(std::string_view name, bool escape_backslash);

// The name an old Internet Explorer saves: the twelve characters it cannot
// take (" # % * / : ; < > ? \ |) replaced by "-" and the result converted to
// the appliance's code page. When the appliance has no code page or the
// conversion fails: the name as given (UTF-8, nothing replaced). Already in
// the quoted form of QuotedHeaderName.
std::string Msie6FileName(const std::string& name);

// The code page given to the zip command: the "codepage" of the user's
// personal settings document ("QOVA.PMX.App.PersonalSettings.Instance")
// when it is a plain token (not empty, not starting with "-", so zip can
// never read it as an option), else `ui_language`.
std::string ZipCodePage(const Json::Value& settings, const std::string& ui_language);
