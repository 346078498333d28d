// The records of the package database library: a tree node of a view, one
// stored version of a node, and one activity-log entry. Plain values,
// copied freely; every field starts at zero or empty. Column by column
// they are the rows of the tables described in README.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace db {

// Bits of Node::flags.
constexpr uint64_t kNodeRemoved = 1;    // gone from the synced folder; versions kept
constexpr uint64_t kNodeDirectory = 2;

// Bits of Version::flags.
constexpr uint64_t kVersionRemoval = 1;    // this version records the node's removal
constexpr uint64_t kVersionDirectory = 2;

// One node of a view's tree. Paths are view-relative and begin with "/";
// the root node's path is "/" and its name "".
struct Node {
    uint64_t id = 0;
    uint64_t sync_id = 0;    // sync id of the newest version; 0 = no version yet
    uint64_t parent_id = 0;  // 0 for the root
    uint64_t flags = 0;      // kNodeRemoved | kNodeDirectory
    uint32_t ver_cnt = 0;    // number of stored versions (removal records included)
    uint32_t mtime = 0;      // seconds since the epoch
    uint64_t size = 0;       // latest size
    std::string name;
    std::string path;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint32_t mode = 0;       // permission digits as hex nibbles: 0x755 stands for 0755
    std::string acl;         // ACL text form; empty = none
};

// One stored version of a node. A file version's content is the base file
// plus delta chain of (file_uuid, file_id) in that sync folder's file store
// (FileDBInterface::GetPatchFiles).
struct Version {
    uint64_t index = 0;      // row id of the version in the view store
    uint64_t node_id = 0;
    uint64_t sync_id = 0;    // identifies the version within its node; grows with age
    uint64_t flags = 0;      // kVersionRemoval | kVersionDirectory
    std::string hash;
    uint64_t size = 0;
    std::string updater;     // user name that made the version
    uint32_t ctime = 0;      // create time
    uint32_t mtime = 0;      // modification time of the content
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint32_t mode = 0;       // as Node::mode
    std::string acl;
    std::string file_uuid;   // sync folder whose file store holds the content
    uint64_t file_id = 0;
    std::string mac_attr;       // non-empty when the version carries Mac metadata
    std::string mac_attr_uuid;  // where the AppleDouble file is: Manager::GetFilePath
    uint64_t mac_attr_id = 0;   //   (mac_attr_uuid, mac_attr_id)
};

// One activity-log entry. The two text lists keep their order; the web API
// shows the first as "s1", "s2", ... and the second as "p1", "p2", ...
struct Log {
    uint64_t id = 0;          // set by the store; ignored by InsertLog
    int type = 0;
    int uid = 0;              // acting user's uid (0 = none)
    std::string username;     // acting user's login name
    uint64_t view_id = 0;     // view the entry is about (0 = none)
    std::string share_name;   // owner of that view (user or shared-folder name)
    int share_type = 0;       // owner's user type (1 = shared folder)
    int time = 0;             // seconds; 0 on insertion = now
    std::vector<std::string> s_args;  // first text list (paths, names)
    std::vector<std::string> p_args;  // second text list (ids, flags, values)
};

}  // namespace db
