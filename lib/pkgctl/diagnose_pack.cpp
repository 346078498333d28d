/*
 * Builds the pack by handing path patterns to a StagingFolder, which each entry point creates
 * before anything is added. Both share one collecting routine, whose contents value decides which
 * log generations are staged and whether databases follow. One leaves the tree for its caller; the
 * other zips it, then removes it.
 */
#include "pkgctl/diagnose_pack.h"

#include <dirent.h>

#include "foundation/system_root.h"
#include "pkgctl/package_paths.h"
#include "pkgctl/package_stores.h"
#include "pkgctl/staging_folder.h"

namespace {

const char* const kPackageLogs[] = {"/var/log/pelq/syncfolder.log", "/var/log/pelq/client.log",
                                    "/var/log/pelq/memokeepd.log"};
// The light pack's generations of each package log: the log itself, "_0", "_1".
const char* const kLightGenerations[] = {"", "_0", "_1"};

void AddDatabases(StagingFolder& staging)
{
    std::string data;
    if (GetConfFolder(data) < 0)
        return;
    const std::string views = data + "/@sync/view";
    // A view folder that cannot be opened skips only the per-view databases; the entries after the
    // loop are still staged.
    if (DIR* dir = opendir(views.c_str())) {
        while (dirent* entry = readdir(dir)) {
            // readdir also reports "." and "..", which would otherwise add patterns for the view
            // folder itself and its parent.
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                staging.Add(views + "/" + name + "/view-db.sqlite*");
        }
        closedir(dir);
    }
    staging.Add(data + "/@sync/file");
    staging.Add(data + "/@peerlinkd/db.sqlite*");
    staging.Add(data + "/@sync/syncfolder-db.sqlite*");
    staging.Add(data + "/@sync/user-db.sqlite*");
}

}  // namespace

void CollectDiagnoseFiles(StagingFolder& staging, int contents)
{
    // Any value other than kFullPack selects the light pack.
    const bool full = contents == kFullPack;
    staging.Add(SystemPath("/var/log/messages*"));
    if (full) {
        for (const char* log : kPackageLogs)
            staging.Add(SystemPath(log) + "*");
    } else {
        // Generation is the outer loop, so the current logs are staged first, then each "_0", then
        // each "_1".
        for (const char* generation : kLightGenerations)
            for (const char* log : kPackageLogs)
                staging.Add(SystemPath(log) + generation);
    }
    for (const char* path : {"/var/log/upstart", "/etc.factory/VERSION", "/etc.factory/qovainfo.conf"})
        staging.Add(SystemPath(path));
    staging.Add(PackageInfoPath());
    staging.Add(PackagePath("/etc"));
    staging.Add(PackagePath("/target/etc"));
    if (full)
        AddDatabases(staging);
}

int CreatePackageLog(const std::string& folder, int contents)
{
    StagingFolder staging;
    if (staging.Create(folder) < 0)
        return -1;
    CollectDiagnoseFiles(staging, contents);
    return 0;
}

int ZipPackageLog(int fd)
{
    StagingFolder staging;
    if (staging.CreateTemp(SystemPath("/tmp")) < 0)
        return -1;
    CollectDiagnoseFiles(staging, kLightPack);
    int result = staging.ZipTo(fd);
    staging.Remove();
    return result;
}
