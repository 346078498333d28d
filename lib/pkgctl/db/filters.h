// Filters of the node and log queries. Callers build one with the
// constructor (which gives the defaults below) and set the fields they need.
// Every text field reaches SQL as a bound parameter; sort keys are looked up
// in a fixed list. README.md describes each field in full.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace db {

// SearchNodeFilter::sort_direction
constexpr int kSortAscending = 1;
constexpr int kSortDescending = 2;
// kind_mask: which kinds of node match
constexpr int kKindFile = 4;
constexpr int kKindFolder = 8;
constexpr int kKindAll = kKindFile | kKindFolder;  // 12
// state_mask: live or removed nodes
constexpr int kStateLive = 1;
constexpr int kStateRemoved = 2;
constexpr int kStateAll = kStateLive | kStateRemoved;  // 3
// match_field: what a pattern is matched against
constexpr int kMatchName = 1;
constexpr int kMatchPath = 2;

// Which nodes of a view SearchNode lists and CountNode counts.
struct SearchNodeFilter {
    SearchNodeFilter();

    std::string pattern;   // wildcard ('*' any run, '?' one character), ASCII case ignored;
                           // empty = no restriction. Default "".
    std::string sort_by;   // "id", "name", "path", "mtime", "size" or "ver_cnt";
                           // anything else fails with kErrInvalidArgument. Default "name".
    int sort_direction;    // kSortAscending or kSortDescending. Default ascending.
    int kind_mask;         // kKindFile | kKindFolder. Default 12 (both).
    int state_mask;        // kStateLive | kStateRemoved. Default 3 (both).
    int limit;             // at most this many nodes; 0 = no limit. Default 0.
    int offset;            // skip this many first. Default 0.
    int match_field;       // kMatchName or kMatchPath. Default kMatchName.
    uint64_t node_id;      // folder whose children are listed; 0 = the view's root. Default 0.
    bool recursive;        // false: direct children; true: every node below. Default false.
};

// Which removed nodes DeleteNodes deletes for good. Live nodes never match.
struct DeleteNodeFilter {
    DeleteNodeFilter();

    std::string name_pattern;  // wildcard on the node name as in SearchNodeFilter;
                               // empty matches NOTHING. Default "".
    int kind_mask;             // kKindFile | kKindFolder. Default 12.
};

// Which activity-log entries SearchLog lists and CountLog counts.
struct LogFilter {
    LogFilter();

    std::string username;   // the caller's name, for the non-administrator rule
    int uid;                // the caller's uid, for the non-administrator rule
    bool is_admin;          // false: only the caller's own entries (README.md)
    uint64_t own_view_id;   // the caller's own view, for the non-administrator rule
    std::string keyword;    // substring (ASCII case ignored) of the user name, share
                            // name or any list element; empty = no restriction
    uint64_t view_id;       // entries of this view; 0 = every view
    int limit;              // at most this many; 0 = no limit
    int offset;
    int date_from;          // time >= date_from when not 0
    int date_to;            // time <= date_to when not 0
    std::vector<int> types; // entry types; empty = every type
    bool whole_log;         // order: false newest first, true oldest first
};

}  // namespace db
