// The platform's access-control lists, kept on the files themselves (the
// attribute of stored_acl.h). Every object is named by `fd` when it is >= 0,
// else by `path` (following links); `path` also picks the volume, so pass it
// with a descriptor too.
#pragma once

#include <cstddef>
#include <cstdint>

// One entry; a platform ACL holds them as a singly linked list.
struct QOVA_ACE {
    int type;         // 1 user (id = uid), 2 owner, 4 group (id = gid), 8 everyone
    uint32_t id;
    uint32_t perm;
    uint16_t inherit; // 0x1 inherit only, 0x2 files, 0x4 folders, 0x8 one level
    int is_allow;     // non-zero: allow
    uint32_t level;   // 0: set on the object; n: inherited from n levels up
    QOVA_ACE* next;
};

struct QOVA_ACL {
    int version;      // 1 for every ACL this platform writes
    int is_inherited; // the object also inherits from its parent (attribute bit 0x40)
    QOVA_ACE* head;
};

// Most entries one ACL holds here: more than any real object carries, and
// few enough that its stored text stays within one 4 KiB attribute block.
constexpr size_t kMaxAclEntries = 64;

// A new ACL (version 1, not inherited) with `count` zeroed entries, or null
// (error word set) for a count outside 0..kMaxAclEntries or when out of
// memory. Free it with QOVAACLFree.
QOVA_ACL* QOVAACLAlloc(int count);
// A zeroed entry for QOVAACLAceAppend, or null.
QOVA_ACE* QOVAACLAceAlloc();
// Appends `ace` at the end of the list; the ACL owns it from then on, and on
// failure (null arguments, already kMaxAclEntries entries) it is
// freed here. 0 / -1.
int QOVAACLAceAppend(QOVA_ACL* acl, QOVA_ACE* ace);
// Frees the ACL and all its entries; null is ignored.
void QOVAACLFree(QOVA_ACL* acl);

// The ACL of the object into *out (every stored entry, inherited ones
// included, in stored order). 0, or -1 with the error word VLIB_ERR_NO_ACL
// when the object has none (also where ACLs cannot be kept),
// VLIB_ERR_BAD_ACL for an unreadable stored ACL, VLIB_ERR_NO_SUCH_FILE or
// VLIB_ERR_IO. `flags` is accepted for the callers' sake and not examined.
int QOVAACLGet(const char* path, int fd, int flags, QOVA_ACL** out);

// Replaces the object's ACL by `acl`; the attribute word keeps its other
// bits and gets bit 0x40 from is_inherited. 0, or -1 with the error word
// VLIB_ERR_NOT_SUPPORTED where ACLs cannot be kept, VLIB_ERR_BAD_ARGUMENT,
// VLIB_ERR_NO_SUCH_FILE or VLIB_ERR_IO.
int QOVAACLSet(const char* path, int fd, const QOVA_ACL* acl);

// 1 when ACLs can be kept on the object, 0 when not, -1 on failure (the
// object cannot be examined). `flags` is not examined.
int QOVAACLIsSupport(const char* path, int fd, int flags);
