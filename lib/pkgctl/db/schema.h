// The table scripts of the stores (idempotent; README.md explains every
// column). Each runs inside one transaction when its store is opened.
#pragma once

namespace db {

extern const char kSyncFolderSchema[];
extern const char kViewSchema[];
extern const char kFileSchema[];
extern const char kLogSchema[];

}  // namespace db
