// Walking a folder tree with a visitor.
//
// Traverse walks handler.root: every object below it (and the root
// itself) is handed to the handler, except entries whose relative path is
// an exception (and everything below them). Relative paths are "" for the
// root, then "/" + name per level ("/@sync/repo").
//
// Flags: bit 0 clear = a folder is handled before its entries (pre-order),
// set = after them (post-order, needed for removal).
//
// The walk descends only into real folders, opened with O_NOFOLLOW through
// the descriptor of their parent: a symbolic link is handed to the handler
// as an object of its own and never followed, also not when a folder is
// swapped for a link during the walk. Entries whose kind readdir does not
// report are lstat'ed. The first failure stops the walk (-1); what was
// handled before stays done.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ustring.h"

constexpr int TRAVERSE_POST_ORDER = 1;

class TraverseHandler {
public:
    virtual ~TraverseHandler() = default;

    // Handles the object root + rel. 0 to go on, anything else stops the walk.
    virtual int Handle(const ustring& rel) = 0;
    virtual bool IsExceptionPath(const ustring& rel) = 0;

    // What the walk calls: the object is `name` inside the open folder
    // dir_fd (for the folder the walk starts at: dir_fd AT_FDCWD and name
    // its full path). Handlers that change the tree override this to work
    // through dir_fd; the default calls Handle(rel).
    virtual int HandleAt(int dir_fd, const char* name, const ustring& rel, bool is_dir);

    // Walks the whole tree below root. 0 / -1.
    int Traverse(int flags);

    ustring root;  // the folder walked; set before Traverse
};

// Walks handler.root + rel (which must be an existing folder, not a link)
// and what lies below it. 0 / -1.
int TraverseTree(const ustring& rel, TraverseHandler& handler, int flags);

// Skips the listed relative paths (exact byte-wise match; a prefix does
// not match).
class TraverseWithExceptionPathHandler : public TraverseHandler {
public:
    void AddExceptionPath(const ustring& rel) { exceptions.push_back(rel); }
    bool IsExceptionPath(const ustring& rel) override;

    std::vector<ustring> exceptions;
};

// Sums the sizes (lstat) of every object walked, folders included; a
// symbolic link adds nothing.
class FolderSizeCounter : public TraverseWithExceptionPathHandler {
public:
    int Handle(const ustring& rel) override;
    int HandleAt(int dir_fd, const char* name, const ustring& rel, bool is_dir) override;

    uint64_t total = 0;
};

// Removes every object walked; use with TRAVERSE_POST_ORDER. A failed
// removal stops the walk with -1 (logged to syslog). Folders that still
// hold exception paths are left in place without counting as a failure.
class FSRemover : public TraverseWithExceptionPathHandler {
public:
    int Handle(const ustring& rel) override;
    int HandleAt(int dir_fd, const char* name, const ustring& rel, bool is_dir) override;
};

// Copies every object walked to dest_root + rel: folders are created
// (FSMKDir), everything else copied with FSCopy (links followed, so a link
// becomes a copy of its target). Use pre-order.
class FSDuplicator : public TraverseWithExceptionPathHandler {
public:
    explicit FSDuplicator(const ustring& dest = ustring()) : dest_root(dest) {}
    int Handle(const ustring& rel) override;

    ustring dest_root;
};
