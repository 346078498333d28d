// StagingFolder: a folder that gathers files for a zip without copying them.
//
// Each added path P gets a symbolic link <root>/<P> pointing to P, inside the
// folders of P's directory made under the root; the zip command then walks
// the root and stores what the links point to. A path inside the system root
// is staged under its appliance name (AppliancePath), so the pack shows
// "var/log/messages" whatever the root.
//
// Failures go to the system log at LOG_ERR; nothing is logged through
// Logger. A path that is the root itself or holds it (a folder above it, or a
// link to one) is never linked: the zip would walk into itself.
#pragma once

#include <string>

class StagingFolder {
public:
    // Makes `folder` (and its parents) and uses it as the root. 0 / -1; on
    // -1 the staging area stays unusable (every Add fails).
    int Create(const std::string& folder);
    // A new scratch folder of this process in base (mode 0700,
    // foundation/scratch_folder.h) as the root, after the folders there of
    // processes that ended were removed. 0 / -1.
    int CreateTemp(const std::string& base);

    // Stages `path`, an absolute path. A last component ending in "*" stages
    // every entry of the folder whose name starts with the text before it
    // (entries that fail are passed over; 0 even when none matched); a "*"
    // anywhere else in the last component stages nothing and gives 0.
    // -1: no root, a relative path, a folder that cannot be made or listed,
    // a link that cannot be made, or a path that holds the root.
    int Add(const std::string& path);

    // Runs the appliance's zip command in the root with the archive on
    // `fd`: stored without compression, recursive, no folder entries. fd is
    // synced afterwards. 0 when the zip ran and exited 0; -1 (logged) when
    // there is no root or the program could not be started or failed.
    int ZipTo(int fd);

    // Removes the staging tree (links are removed, never followed) and the
    // root; the root text is emptied in every case.
    void Remove();

    const std::string& root() const { return m_root; }

private:
    // True when `path` resolves to the root or to a folder above it.
    bool HoldsRoot(const std::string& path) const;

    std::string m_root;
    std::string m_real_root;  // m_root resolved, for HoldsRoot
};
