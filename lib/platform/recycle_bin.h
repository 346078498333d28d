// The recycle-bin folder "#recycle" of a shared folder: created on first
// use, owned by root, open to everyone (or to the administrators group
// only) through an ACL where the volume keeps ACLs and through its mode
// elsewhere, with a "desktop.ini" that gives it the recycle-bin icon in
// Windows clients. Under SDK::sdk_mutex; failures are logged under
// "default_component".
#pragma once

#include <string>

namespace SDK {

// recycle_path = share_path + "/#recycle". 0 when it exists already
// (nothing is changed) or was created with its ACL or mode and icon file;
// -1 when a step fails (what was done stays). Nothing is ever written
// through a symbolic link that appears in its place.
int CreateRecycleBin(const std::string& share_path, bool admin_only, std::string& recycle_path);

// Writes "desktop.ini" into the folder `recycle_path` unless something of
// that name exists (a link included: 0, nothing written). 0 / -1.
int CreateRecycleBinIcon(const std::string& recycle_path);

} // namespace SDK
