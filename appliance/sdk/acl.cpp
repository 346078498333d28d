/*
 * Translates between the caller's linked list of ACL entries and the stored form that stored_acl.h
 * keeps on a file. Reading builds a new list that the caller must free; writing gathers the list
 * into a vector, merges the inherit flag into the attribute word and stores both together. All
 * nodes come from calloc, so QOVAACLFree can release a list at any stage of its building. The
 * functions that can fail ask for an injected failure before they do any work.
 */
#include "appliance/sdk/acl.h"

#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "appliance/sdk/stored_acl.h"

#include <cerrno>
#include <cstdlib>

namespace {

constexpr uint32_t kInheritsFromParent = 0x40;

// Either name is enough, and a path is tested only for null. The error word is set here, so
// callers just return -1.
bool Names(const char* path, int fd)
{
    if (fd >= 0 || path)
        return true;
    APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
    return false;
}

// Entries of a platform ACL, or false (error word set) when there are more
// than one stored ACL may hold.
bool Collect(const QOVA_ACL* acl, std::vector<appliance::StoredAce>& out)
{
    for (const QOVA_ACE* e = acl->head; e; e = e->next) {
        // Tested before the push: 64 entries pass and a 65th fails. QOVAACLSet then returns before
        // it writes anything.
        if (out.size() == kMaxAclEntries) {
            APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
            return false;
        }
        out.push_back({static_cast<uint32_t>(e->type), e->id, e->perm, e->inherit,
                       e->is_allow != 0, e->level});
    }
    return true;
}

} // namespace

QOVA_ACL* QOVAACLAlloc(int count)
{
    if (appliance::InjectedFailure("QOVAACLAlloc"))
        return nullptr;
    if (count < 0 || static_cast<size_t>(count) > kMaxAclEntries) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    auto* acl = static_cast<QOVA_ACL*>(calloc(1, sizeof(QOVA_ACL)));
    if (!acl) {
        APPLIANCE_FAIL(VLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    acl->version = 1;
    // tail is the link to fill next: first the head, then the next field of the newest entry. So
    // the first entry needs no special case and the order is kept.
    QOVA_ACE** tail = &acl->head;
    for (int i = 0; i < count; ++i) {
        *tail = static_cast<QOVA_ACE*>(calloc(1, sizeof(QOVA_ACE)));
        if (!*tail) {
            // Each next is zero from calloc, so the unfinished chain already has an end for the
            // free to stop at.
            QOVAACLFree(acl);
            APPLIANCE_FAIL(VLIB_ERR_OUT_OF_MEMORY);
            return nullptr;
        }
        tail = &(*tail)->next;
    }
    return acl;
}

QOVA_ACE* QOVAACLAceAlloc()
{
    if (appliance::InjectedFailure("QOVAACLAceAlloc"))
        return nullptr;
    auto* ace = static_cast<QOVA_ACE*>(calloc(1, sizeof(QOVA_ACE)));
    if (!ace)
        APPLIANCE_FAIL(VLIB_ERR_OUT_OF_MEMORY);
    return ace;
}

// ace is used up on every path, an injected failure and a null acl included, so a caller must not
// free or reuse it after -1.
int QOVAACLAceAppend(QOVA_ACL* acl, QOVA_ACE* ace)
{
    bool ok = !appliance::InjectedFailure("QOVAACLAceAppend");
    if (ok && (!acl || !ace)) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        ok = false;
    }
    // One walk both counts the entries and finds the end. After a failure tail is null and the
    // walk is skipped, so a null acl is not dereferenced.
    size_t count = 0;
    QOVA_ACE** tail = ok ? &acl->head : nullptr;
    while (tail && *tail) {
        tail = &(*tail)->next;
        ++count;
    }
    if (ok && count >= kMaxAclEntries) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        ok = false;
    }
    if (!ok) {
        free(ace);
        return -1;
    }
    // Cuts off any chain the entry still carried; otherwise entries that were not counted would
    // join the list.
    ace->next = nullptr;
    *tail = ace;
    return 0;
}

void QOVAACLFree(QOVA_ACL* acl)
{
    if (!acl)
        return;
    for (QOVA_ACE* e = acl->head; e;) {
        // Read before the free, as e may not be touched after it.
        QOVA_ACE* next = e->next;
        free(e);
        e = next;
    }
    free(acl);
}

int QOVAACLGet(const char* path, int fd, int, QOVA_ACL** out)
{
    if (appliance::InjectedFailure("QOVAACLGet") || !Names(path, fd))
        return -1;
    if (!out) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    appliance::StoredAcl stored;
    switch (appliance::ReadStoredAcl(path, fd, stored)) {
    case appliance::StoredAclRead::kFound:
        break;
    // A missing ACL and a place that cannot keep one look alike to the caller; QOVAACLIsSupport
    // tells them apart.
    case appliance::StoredAclRead::kNone:
    case appliance::StoredAclRead::kUnsupported:
        APPLIANCE_FAIL(VLIB_ERR_NO_ACL);
        return -1;
    case appliance::StoredAclRead::kCorrupt:
        APPLIANCE_FAIL(VLIB_ERR_BAD_ACL);
        return -1;
    case appliance::StoredAclRead::kFailed:
        APPLIANCE_FAIL(appliance::ErrorOfErrno(errno));
        return -1;
    }
    QOVA_ACL* acl = QOVAACLAlloc(0);
    if (!acl)
        return -1;
    acl->version = stored.version;
    // Of the attribute word only this bit reaches the caller: 0x41 gives is_inherited 1 and the
    // 0x1 is not passed on. That is why QOVAACLSet reads the stored word again.
    acl->is_inherited = (stored.attributes & kInheritsFromParent) != 0;
    QOVA_ACE** tail = &acl->head;
    for (const appliance::StoredAce& s : stored.entries) {
        auto* e = static_cast<QOVA_ACE*>(calloc(1, sizeof(QOVA_ACE)));
        if (!e) {
            // *out is assigned only once the list is complete, so a failure here leaves it as it
            // was.
            QOVAACLFree(acl);
            APPLIANCE_FAIL(VLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        *e = {static_cast<int>(s.type), s.id, s.perm, static_cast<uint16_t>(s.inherit),
              s.allow ? 1 : 0, s.level, nullptr};
        *tail = e;
        tail = &e->next;
    }
    *out = acl;
    return 0;
}

int QOVAACLSet(const char* path, int fd, const QOVA_ACL* acl)
{
    if (appliance::InjectedFailure("QOVAACLSet") || !Names(path, fd))
        return -1;
    if (!acl) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    appliance::StoredAcl stored;
    appliance::StoredAcl previous;
    // Keeps the bits QOVA_ACL cannot carry: a previous 0x45 is stored as 0x05 when is_inherited is
    // 0, and as 0x45 when it is set. Any other outcome of the read, a corrupt ACL included, does
    // not stop the write; the new word then starts from StoredAcl's initial value.
    if (appliance::ReadStoredAcl(path, fd, previous) == appliance::StoredAclRead::kFound)
        stored.attributes = previous.attributes & ~kInheritsFromParent;
    if (acl->is_inherited)
        stored.attributes |= kInheritsFromParent;
    stored.version = acl->version;
    if (!Collect(acl, stored.entries))
        return -1;
    if (appliance::WriteStoredAcl(path, fd, stored) < 0) {
        APPLIANCE_FAIL(appliance::ErrorOfErrno(errno));
        return -1;
    }
    return 0;
}

int QOVAACLIsSupport(const char* path, int fd, int)
{
    if (appliance::InjectedFailure("QOVAACLIsSupport") || !Names(path, fd))
        return -1;
    int supported = appliance::AclsSupported(path, fd);
    // 0 is a valid answer, so only a negative result sets the error word.
    if (supported < 0)
        APPLIANCE_FAIL(appliance::ErrorOfErrno(errno));
    return supported;
}
