// The activity log actions: "log_enum" (one page, filtered), "log_delete"
// (clear it, administrators only) and "event_enum" (a fixed sample).
#include "adminapi/activity_log.h"

#include <algorithm>
#include <climits>
#include <map>
#include <utility>

#include "adminapi/form_numbers.h"
#include "adminapi/handler_log.h"
#include "adminapi/tarnwell_handler.h"
#include "adminapi/user_facts.h"
#include "pkgctl/db/log_manager.h"
#include "pkgctl/user_manager.h"
#include "pkgctl/user_records.h"

namespace {

// The entry type written when the log is cleared.
constexpr int kLogCleared = 11;
// A deletion for good (5) brings the deletions by name filter (6) along.
constexpr int kDeletedForGood = 5;
// ParseLogTypes adds this value after each 5 it reads.
constexpr int kDeletedByFilter = 6;
// Entry types about one or two nodes, which link into the file manager.
constexpr int kNodeEntryTypes[] = {4, 5, 13, 14, 15, 16, 17};
// Also listed in kNodeEntryTypes, which LogItem needs to get as far as its branch for moves.
constexpr int kNodeMoved = 17;
// The store returns up to this many pages beyond the asked one (plus one
// entry), so "total" tells how far the log goes on.
constexpr long long kPagesAhead = 6;
// The folder under a home where the package's files live in the file manager.
constexpr const char* kHomeFolder = "/Tarnwell";
constexpr const char* kOwnHomePrefix = "/home/Tarnwell";
// Platform account kinds for the home-path lookup.
constexpr int kLdapAccount = 8;
constexpr int kDomainAccount = 2;

// Decides in LogItem both the link prefix and which paths are blanked.
enum class EntryClass { kShare, kOwnHome, kOtherHome };

bool IsNodeEntry(int type)
{
    return std::find(std::begin(kNodeEntryTypes), std::end(kNodeEntryTypes), type) !=
           std::end(kNodeEntryTypes);
}

// The folder part of a node path: the text before its last "/" (the whole
// text when it has none).
std::string FolderOf(const std::string& path)
{
    // "/a/b.txt" gives "/a", while "/b.txt" gives "", which LogItem turns into "/" for display.
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(0, slash);
}

// The tests run from the most specific case down: shares first, then every non-administrator, so
// the lookup through home_path is reached only for an administrator.
std::string LinkPrefix(const db::Log& entry, EntryClass cls, const LogReader& reader,
                       const HomePathLookup& home_path)
{
    if (cls == EntryClass::kShare)
        return "/" + entry.share_name;
    if (!reader.is_admin)
        return kOwnHomePrefix;
    // Relies on the numeric order of the user type constants: values below kUserTypeLdap take the
    // fixed path, e.g. "/homes/ann/Tarnwell", and the rest need a lookup.
    if (entry.share_type < kUserTypeLdap)
        return "/homes/" + entry.share_name + kHomeFolder;
    std::string home =
        home_path(entry.share_name, entry.share_type == kUserTypeLdap ? kLdapAccount : kDomainAccount);
    // An unknown home gives an empty prefix, not a bare "/Tarnwell" that would point at the wrong
    // place.
    return home.empty() ? "" : home + kHomeFolder;
}

}  // namespace

std::vector<int> ParseLogTypes(const std::string& text)
{
    std::vector<int> types;
    if (text.empty())
        return types;
    size_t start = 0;
    // Runs once more than there are commas, so a trailing comma still adds a last, empty piece.
    // "5,13" becomes 5, 6, 13.
    while (true) {
        size_t comma = text.find(',', start);
        std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int type = FormInt(piece.c_str());
        types.push_back(type);
        if (type == kDeletedForGood)
            types.push_back(kDeletedByFilter);
        if (comma == std::string::npos)
            return types;
        start = comma + 1;
    }
}

bool LogPageLimits(bool page_mode, int page_size, int start, unsigned count, int& limit,
                   int& offset)
{
    if (page_mode) {
        // kPagesAhead is long long, so the product can't overflow int before the clamp. A page
        // size of 50 gives 301. Sizes below 1 are not refused in this mode; LogEnum then shows no
        // entries.
        limit = static_cast<int>(std::clamp<long long>(kPagesAhead * page_size + 1, INT_MIN, INT_MAX));
        offset = start;
        return true;
    }
    // Guards the modulo below against division by zero, and the cast to unsigned against a
    // negative size turning huge.
    if (page_size < 1)
        return false;
    const unsigned size = static_cast<unsigned>(page_size);
    const unsigned last_page = count % size;
    // With 25 entries and pages of 10 the limit is 5. An empty log also comes here, giving limit 0
    // with nothing to read.
    if (last_page != 0 || count == 0) {
        limit = static_cast<int>(last_page);
        offset = 0;
    } else {
        // Limit 0 would read every entry to show the newest page: ask for
        // exactly that page instead.
        limit = page_size;
        offset = static_cast<int>(std::min<unsigned>(count - size, INT_MAX));
    }
    return true;
}

Json::Value LogItem(const db::Log& entry, const LogReader& reader, const HomePathLookup& home_path)
{
    Json::Value item(Json::objectValue);
    item["type"] = static_cast<unsigned>(entry.type);
    item["username"] = entry.username;
    item["target"] = entry.share_type == kUserTypeShare ? "@" + entry.share_name : "user";
    item["share_name"] = entry.share_name;
    item["share_type"] = static_cast<unsigned>(entry.share_type);
    item["time"] = static_cast<unsigned>(entry.time);
    // Keys count from 1, so p_args[0] becomes "p1". All texts are copied first and the blanking
    // further down overwrites them, so this order must stay.
    for (size_t i = 0; i < entry.p_args.size(); ++i)
        item["p" + std::to_string(i + 1)] = entry.p_args[i];
    for (size_t i = 0; i < entry.s_args.size(); ++i)
        item["s" + std::to_string(i + 1)] = entry.s_args[i];
    // Other entries leave without a link prefix or "accessable", and with their texts unblanked.
    if (!IsNodeEntry(entry.type))
        return item;

    // The test against 0 keeps a reader without a view from matching entries whose view_id is also
    // 0.
    EntryClass cls = entry.share_type == kUserTypeShare ? EntryClass::kShare
                     : reader.own_view_id != 0 && entry.view_id == reader.own_view_id
                         ? EntryClass::kOwnHome
                         : EntryClass::kOtherHome;
    // Not the opposite of hide_paths: for a non-administrator a share's entry is accessible, yet
    // its paths are blanked.
    const bool accessible = cls != EntryClass::kOtherHome;
    // Paths the reader may not open in the file manager are not shown as links.
    const bool hide_paths = cls == EntryClass::kOtherHome ||
                            (cls == EntryClass::kShare && !reader.is_admin);
    item["briarcase_link_prefix"] = LinkPrefix(entry, cls, reader, home_path);
    item["accessable"] = accessible;
    const std::vector<std::string>& b = entry.p_args;
    // Blanked for every reader, administrators included.
    if (entry.type == kDeletedForGood) {
        item["p1"] = "";
    } else if (entry.type == kNodeMoved) {
        // A record with fewer texts than expected reads as empty strings instead of indexing past
        // the end.
        const std::string s1 = entry.s_args.size() > 0 ? entry.s_args[0] : "";
        const std::string s2 = entry.s_args.size() > 1 ? entry.s_args[1] : "";
        const std::string d1 = FolderOf(s1);
        const std::string d2 = FolderOf(s2);
        // Moving "/a/x" to "/b/x" adds "/a" and "/b"; a rename within one folder adds none of the
        // four keys.
        if (d1 != d2) {
            item["s4"] = d1.empty() ? "/" : d1;
            item["s5"] = d2.empty() ? "/" : d2;
            item["p4"] = accessible;
            item["p5"] = accessible;
        }
        if ((b.size() > 1 && b[1] == "1") || hide_paths) {
            item["p1"] = "";
            item["p3"] = "";
        }
    } else {
        // Needs exactly two texts, unlike the move branch, which accepts two or more.
        if (b.size() == 2 && b[1] == "1")
            item["p1"] = "";
        if (hide_paths)
            item["p1"] = "";
    }
    return item;
}

Json::Value SampleEvents()
{
    Json::Value items(Json::arrayValue);
    const char* const events[][3] = {{"file1", "2011/01/01 00:00:06 PM", "Edit"},
                                     {"file2", "2011/01/01 00:00:08 PM", "Add"}};
    for (const auto& e : events) {
        Json::Value event(Json::objectValue);
        event["event_path"] = e[0];
        event["event_time"] = e[1];
        event["event_status"] = e[2];
        items.append(event);
    }
    return items;
}

void TarnwellHandler::LogEnum()
{
    const std::string target = m_web.In("target", "");
    const std::string share_type = m_web.In("share_type", "");
    const std::string log_type = m_web.In("log_type", "");
    // Only the exact text "false" selects page mode; a missing "get_all" or any other value means
    // whole-log mode.
    const bool page_mode = std::string(m_web.In("get_all", "")) == "false";
    const bool admin = m_web.IsAdmin();

    Json::Value result(Json::objectValue);
    // Captures result by reference, so whatever is added to it before the call is sent.
    auto reply = [&](bool success) {
        SetSuccess(result, success);
        WriteResponse(result, kJsonContentType);
    };
    auto fail = [&](const char* key) {
        SetError(result, "warning", key);
        reply(false);
    };
    uint64_t view_id = 0;
    // Takes the error details of the access check, which are dropped: a refused caller gets a
    // plain failure without "errinfo".
    Json::Value scratch(Json::objectValue);
    // An administrator goes on even when the check fails. view_id is then still 0, the same filter
    // value that share_type "all" gives.
    if (CheckLoginUserAccess(target, view_id, scratch, true) < 0 && !admin) {
        HandlerSyslog(1646, "Failed to get view_id");
        return reply(false);
    }
    UserInfo caller;
    UserManager::GetUser(m_web.GetLoginUserName(), caller);

    db::LogFilter filter;
    filter.username = caller.name;
    filter.uid = caller.uid;
    filter.is_admin = admin;
    filter.own_view_id = caller.view_id;
    filter.keyword = m_web.In("keyword", "");
    filter.view_id = share_type == "all" ? 0 : view_id;
    filter.date_from = FormInt(m_web.In("datefrom", "0"));
    filter.date_to = FormInt(m_web.In("dateto", "0"));
    filter.types = ParseLogTypes(log_type);
    const int page_size = FormInt(m_web.In("limit", "1000"));
    const int start = FormInt(m_web.In("start", "0"));

    unsigned count = 0;
    // The count must come first, as LogPageLimits derives the last page from it. Page mode skips
    // it and leaves count at 0.
    if (!page_mode) {
        filter.offset = 0;
        filter.limit = 0;
        filter.whole_log = true;
        db::LogManager counter;
        int rc = counter.CountLog(filter, count);
        if (rc < 0) {
            HandlerSyslog(1684, "Failed to count logs (%d)", rc);
            return fail("err_sys");
        }
    }
    // Can fail only in whole-log mode, for a page size below 1.
    if (!LogPageLimits(page_mode, page_size, start, count, filter.limit, filter.offset)) {
        HandlerSyslog(__LINE__, "Invalid page size %d", page_size);
        return fail("err_sys");
    }
    std::vector<db::Log> entries;
    db::LogManager log;
    int rc = log.SearchLog(filter, entries);
    if (rc < 0) {
        HandlerSyslog(1693, "Failed to get logs (%d)", rc);
        return fail("err_sys");
    }
    if (filter.whole_log)
        std::reverse(entries.begin(), entries.end());

    const LogReader reader{admin, caller.view_id};
    const HomePathLookup home_path = GetUserHomePath;
    Json::Value items(Json::arrayValue);
    // Page mode fetches more than it shows; the surplus serves only "total". The test above 0
    // keeps a negative size from becoming a huge size_t.
    const size_t shown = page_size > 0 ? std::min(entries.size(), static_cast<size_t>(page_size)) : 0;
    for (size_t i = 0; i < shown; ++i)
        items.append(LogItem(entries[i], reader, home_path));
    result["items"] = std::move(items);
    // With start 20 and pages of 10, up to 61 entries are asked for: 61 found gives 81, 15 found
    // gives 35. In page mode this is therefore a lower bound while more entries remain.
    const long long total = page_mode ? static_cast<long long>(start) + static_cast<long long>(entries.size())
                                      : static_cast<long long>(count);
    // start comes from the form and may be negative, so the sum is held at 0 before it turns
    // unsigned.
    result["total"] = static_cast<Json::UInt64>(std::max(0LL, total));
    reply(true);
}

void TarnwellHandler::EventEnum()
{
    Json::Value result(Json::objectValue);
    result["items"] = SampleEvents();
    // Must match the number of rows in SampleEvents.
    result["total"] = 2;
    SetSuccess(result, true);
    WriteResponse(result, kJsonContentType);
}

void TarnwellHandler::LogDelete()
{
    Json::Value result(Json::objectValue);
    std::vector<db::Log> audit;
    bool success = false;
    // Tested before DeleteLog in the same chain, so a refused caller never reaches the deletion.
    if (!m_web.IsAdmin()) {
        SetError(result, "warning", "err_admin_only");
    } else if (db::LogManager::DeleteLog() < 0) {
        HandlerSyslog(3918, "Failed to delete log");
        SetError(result, "warning", "err_sys");
    } else {
        // Only the type is set here; WriteAuditLogs adds the user. Because it is inserted after
        // the deletion, this entry survives the clearing.
        db::Log cleared;
        cleared.type = kLogCleared;
        audit.push_back(cleared);
        success = true;
    }
    // Taken on failure too, with an empty list, so every outcome sends its reply through the same
    // path.
    ReplyAfterAudit(result, success, audit);
}
