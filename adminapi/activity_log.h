// The activity log as the log page shows it: which entries "log_enum" asks
// the store for, and the reply item of one entry (with the link into the
// file manager and whether the reader may open the entry's folder). The
// actions themselves ("log_enum", "log_delete", "event_enum") are members of
// TarnwellHandler (activity_log.cpp).
#pragma once

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pkgctl/db/records.h"

// The entry types a "log_type" text asks for: its pieces between "," read
// as decimal numbers (text that is not a number reads as 0), in order, each
// 5 followed by a 6 (the two kinds of deletion go together). "" gives no
// types, which the store takes as every type.
std::vector<int> ParseLogTypes(const std::string& text);

// The store's page for "log_enum". Page mode (the reply shows page_size
// entries from `start`): up to six pages beyond the asked one plus one
// entry, so "total" tells how far the log goes on; limit = 6 x page_size +
// 1, held at INT_MAX. Whole-log mode (the last page of `count` matching
// entries, oldest first): offset 0 and limit = count modulo page_size, or a
// whole page when that is 0 (limit 0 would mean no limit at all: every
// entry read to show one page). false for a whole-log page size below 1;
// `limit` and `offset` are then untouched.
bool LogPageLimits(bool page_mode, int page_size, int start, unsigned count, int& limit,
                   int& offset);

// Who reads the log.
struct LogReader {
    bool is_admin = false;
    uint64_t own_view_id = 0;  // the reader's own view; 0 = none
};

// A user's home folder as the file manager names it, by user name and
// platform account kind (8 LDAP, 2 domain); "" when unknown.
using HomePathLookup = std::function<std::string(const std::string& name, int kind)>;

// The reply item of one entry: "type", "username", "target" ("@" + share
// name for a shared folder's entry, else "user"), "share_name",
// "share_type", "time", "p1".. from the second text list, "s1".. from the
// first. Entries about nodes (types 4, 5 and 13 to 17) add
// "briarcase_link_prefix" and "accessable", blank the paths the reader may
// not open ("p1", and "p3" for a move), and a move between folders (type
// 17) adds the two folders as "s4" and "s5" with "p4" and "p5".
// `home_path` is asked only for an administrator reading a LDAP or domain
// user's entry.
Json::Value LogItem(const db::Log& entry, const LogReader& reader, const HomePathLookup& home_path);

// The answer of "event_enum": a fixed sample of two file events.
Json::Value SampleEvents();
