// Work-list files: the text records that other processes of the package
// leave for the cleaner under "<root>/rm/<kind>/".
//
// Each record may be preceded by white space; reading stops at the first
// text that does not match (end of file included) and keeps the records
// read so far:
//   rotate_node                       "(view_id, node_id, flag)"  e.g. (7, 1200, 0)
//   rotate_base, deref_file, file,
//   delta, node_delta                 "(uuid, id)"   uuid: up to 255 bytes before ","
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RotateNodeRecord {
    uint64_t view_id = 0;
    uint64_t node_id = 0;
    int flag = 0;  // non-zero: rotate the node even when it is removed
};

struct UuidRecord {
    char uuid[256] = {};  // the sync folder's uuid, NUL-terminated
    uint64_t id = 0;      // file id or repository object id
};

// Replaces out by folder + "/" + name of every regular file directly in
// folder (kinds the file system does not report are asked with lstat), in
// directory order. A folder that cannot be opened leaves out untouched.
void ListRegularFiles(const std::string& folder, std::vector<std::string>& out);

// Append the records of one work file. 0, also when the file is gone (no
// records); -1 when it exists but cannot be read now (it should be kept
// for a later pass).
int ReadNodeRecords(const std::string& path, std::vector<RotateNodeRecord>& out);
int ReadUuidRecords(const std::string& path, std::vector<UuidRecord>& out);
