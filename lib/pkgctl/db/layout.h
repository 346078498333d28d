// Where the stores and repository objects live under the sync data root
// (README.md has the whole picture):
//   <root>/syncfolder-db.sqlite            sync folders, package settings
//   <root>/view/<view id>/view-db.sqlite   nodes and versions of one view
//   <root>/file/<uuid>/file-db.sqlite      file store of one sync folder
//   <root>/log-db.sqlite                   activity log
//   <repository folder>/<kind>/<EncodeObjectId(id)>   repository objects,
//       kind "repo" (base files, Mac metadata), "delta", "node_delta"
#pragma once

#include <cstdint>
#include <string>

namespace db {

extern const char kSyncFolderDbName[];  // "syncfolder-db.sqlite"
extern const char kLogDbName[];         // "log-db.sqlite"
extern const char kViewDbName[];        // "view-db.sqlite"
extern const char kFileDbName[];        // "file-db.sqlite"

std::string SyncFolderDbPath(const std::string& root);
std::string LogDbPath(const std::string& root);
std::string ViewDir(const std::string& root, uint64_t view_id);
std::string ViewDbPath(const std::string& root, uint64_t view_id);
std::string FileDir(const std::string& root, const std::string& uuid);
std::string FileDbPath(const std::string& root, const std::string& uuid);

// A sync-folder uuid becomes a folder name, so only [A-Za-z0-9._-], 1 to
// 255 bytes, not starting with '.', is accepted.
bool IsValidUuid(const std::string& uuid);

// The id in base 64 over the temporary-name alphabet, most significant
// digit first, "/" between digits and "." before the last one:
// 0 -> ".0", 63 -> "._", 64 -> "1/.0", 4096 -> "1/0/.0".
std::string EncodeObjectId(uint64_t id);

// repo + "/" + kind + "/" + EncodeObjectId(id).
std::string RepoObjectPath(const std::string& repo, const std::string& kind, uint64_t id);

}  // namespace db
