// Folder creation for restores and the extended-attribute file operations:
// the folder and every missing parent, with a chosen owner.
//
// Common to all three: a path that is already a folder succeeds at once
// and changes nothing; a path that exists as anything else (or that has a
// non-folder among its parents) fails. New folders are made with mode
// 0777 less the umask and then given their owner (chown failures are not
// examined). After a failure the folders made before it stay. Every step
// goes by path: only for folders no user can change (a restore makes its
// folders by descriptor in its held working folder).
#pragma once

#include <sys/types.h>

#include <string>

// Owner 0:0. 0 / -1; failures go to the system log ("ui-util:<line>
// CreateDirecotry: fail to create '<folder>'. <reason>").
int CreateDirecotry(const std::string& path);

// Owner uid:gid; when notify, an index notice "added" goes out for each
// folder made, parents first. 0 / -1; failures are logged under
// "nq_file_util_debug".
int CreateDirecotry(const std::string& path, uid_t uid, gid_t gid, bool notify);

// The same for the part of path below base: path must begin with base;
// base and its parents are taken as existing and are never made.
int CreateDirecotry(const std::string& base, const std::string& path, uid_t uid, gid_t gid, bool notify);
