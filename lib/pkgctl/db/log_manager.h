// db::LogManager: the activity log under a sync data root
// ("log-db.sqlite"). The statics open, close, write and trim it; objects
// (built freely, e.g. one per request) read it through the static store.
//
// Results: 0 (or a non-negative count) on success, a negative code of
// errors.h on failure; kErrInvalidArgument while not initialised.
//
// Order: SearchLog lists newest first (time, then insertion order), or
// oldest first when the filter's whole_log flag is set. A non-administrator
// filter only ever sees the caller's own entries (README.md).
//
// Trimming: DeleteLog(max, deleted) removes the oldest "due" entries. With
// the count rule enabled, every entry beyond the newest <count> is due;
// with the span rule enabled, every entry older than now - <span> seconds
// is due. With neither rule enabled nothing is due.
#pragma once

#include <string>
#include <vector>

#include "pkgctl/db/filters.h"
#include "pkgctl/db/records.h"

namespace db {

class LogManager {
public:
    // Defaults of a new store: both rules off, count 1000000, span 30 days.
    static constexpr int kDefaultDelCount = 1000000;
    static constexpr int kDefaultDelSpan = 2592000;

    // `root` must be an existing folder of the effective user (narrowed as
    // store_file.h says); the store is created when missing, mode 0600.
    // Again with the same root: 0, no change.
    static int Initialize(const std::string& root);
    static int Destroy();  // 0
    static bool IsInitialized();

    // Inserts the entry (its id is ignored; time 0 stands for now). 0 or a
    // negative code.
    static int InsertLog(const Log& entry);
    // Clears the whole log.
    static int DeleteLog();
    // Removes at most `max` due entries, oldest first; `deleted` gets the
    // number removed. max 0 removes nothing; a negative max is refused.
    static int DeleteLog(int max, int& deleted);

    static int GetLogDelCount(bool& enabled, int& count);
    static int SetLogDelCount(bool enabled, int count);  // count >= 0
    static int GetLogDelSpan(bool& enabled, int& span);
    static int SetLogDelSpan(bool enabled, int span);    // span >= 0, seconds

    // Entries matching `filter`, at most filter.limit from filter.offset
    // (out replaced on success).
    int SearchLog(const LogFilter& filter, std::vector<Log>& out);
    // Number of matching entries, whatever limit and offset say.
    int CountLog(const LogFilter& filter, unsigned& count);
};

}  // namespace db
