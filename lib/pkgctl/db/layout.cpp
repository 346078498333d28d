/*
 * Builds the paths of stores and repository objects by joining text only; nothing is created or
 * checked on disk. Callers should test a uuid with IsValidUuid before FileDir, which inserts it as
 * given.
 */
#include "pkgctl/db/layout.h"

#include "foundation/tmp_name_gen.h"

namespace db {

const char kSyncFolderDbName[] = "syncfolder-db.sqlite";
const char kLogDbName[] = "log-db.sqlite";
const char kViewDbName[] = "view-db.sqlite";
const char kFileDbName[] = "file-db.sqlite";

std::string SyncFolderDbPath(const std::string& root) { return root + "/" + kSyncFolderDbName; }
std::string LogDbPath(const std::string& root) { return root + "/" + kLogDbName; }
std::string ViewDir(const std::string& root, uint64_t view_id) { return root + "/view/" + std::to_string(view_id); }
std::string ViewDbPath(const std::string& root, uint64_t view_id) { return ViewDir(root, view_id) + "/" + kViewDbName; }
std::string FileDir(const std::string& root, const std::string& uuid) { return root + "/file/" + uuid; }
std::string FileDbPath(const std::string& root, const std::string& uuid) { return FileDir(root, uuid) + "/" + kFileDbName; }

// Without '/' and a leading '.', the uuid stays a single folder name and cannot be "..".
bool IsValidUuid(const std::string& uuid)
{
    if (uuid.empty() || uuid.size() > 255 || uuid[0] == '.')
        return false;
    for (unsigned char c : uuid) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

std::string EncodeObjectId(uint64_t id)
{
    // A 64-bit id needs at most 11 digits of 6 bits, so 16 is enough.
    char digits[16];
    int n = 0;
    // Runs at least once so that 0 still gets a digit. Digits are stored lowest first: 65 yields
    // 1, then 1, and becomes "1/.1".
    do {
        digits[n++] = TmpNameGen::kAlphabet[id & 63];
        id >>= 6;
    } while (id != 0);
    std::string out;
    for (int i = n - 1; i > 0; --i) {
        out += digits[i];
        out += '/';
    }
    // The dot makes the object's name two characters long, so it never clashes with a
    // one-character digit folder beside it.
    out += '.';
    out += digits[0];
    return out;
}

std::string RepoObjectPath(const std::string& repo, const std::string& kind, uint64_t id)
{
    return repo + "/" + kind + "/" + EncodeObjectId(id);
}

}  // namespace db
