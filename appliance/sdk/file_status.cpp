/*
 * Gathers a file's status from three places: stat, the stored ACL, and an extended attribute that
 * holds the archive word as decimal text. The status call fills its result only after all three
 * reads have succeeded, so a failure leaves the caller's struct as it was. ArchiveBitSet writes
 * the attribute that ReadArchiveBits later parses, so the two must agree on its name and format.
 */
#include "appliance/sdk/file_status.h"

#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "appliance/sdk/stored_acl.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <charconv>
#include <string>

namespace {

const char* const kArchiveAttribute = "user.tarnwell.archive";

// Room for the decimal text of a 32-bit word.
constexpr size_t kArchiveTextBytes = 16;

// The archive word of `path`; 0 when none was ever set.
bool ReadArchiveBits(const char* path, uint32_t& bits)
{
    char text[kArchiveTextBytes];
    ssize_t n = getxattr(path, kArchiveAttribute, text, sizeof text);
    bits = 0;
    // A missing attribute, or a file system without extended attributes, reads as 0; other errors
    // are failures, including a value too long for the buffer.
    if (n < 0)
        return errno == ENODATA || errno == ENOTSUP;
    // The attribute has no terminating NUL, so the length bounds the parse, and trailing
    // characters such as the "x" in "12x" make it fail.
    return std::from_chars(text, text + n, bits).ptr == text + n;
}

} // namespace

int VLIBCFileStat(const char* path, int, VLIBCFILESTAT* out)
{
    if (appliance::InjectedFailure("VLIBCFileStat"))
        return -1;
    struct stat st;
    if (!path || !out) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (stat(path, &st) != 0) {
        APPLIANCE_FAIL(appliance::ErrorOfErrno(errno));
        return -1;
    }
    appliance::StoredAcl acl;
    appliance::StoredAclRead read = appliance::ReadStoredAcl(path, -1, acl);
    // The remaining outcomes are no failure: an ACL that was found supplies its attribute word,
    // otherwise the word is 0.
    if (read == appliance::StoredAclRead::kCorrupt || read == appliance::StoredAclRead::kFailed) {
        APPLIANCE_FAIL(read == appliance::StoredAclRead::kCorrupt ? VLIB_ERR_BAD_ACL : VLIB_ERR_IO);
        return -1;
    }
    uint32_t archive = 0;
    if (!ReadArchiveBits(path, archive)) {
        APPLIANCE_FAIL(VLIB_ERR_IO);
        return -1;
    }
    *out = {st.st_mode, st.st_uid, st.st_gid, static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtime),
            read == appliance::StoredAclRead::kFound ? acl.attributes : 0u, archive};
    return 0;
}

int ArchiveBitSet(const char* path, uint32_t bits)
{
    if (appliance::InjectedFailure("ArchiveBitSet")) {
        // Callers read errno as after a system call, so the injected failure has to set it as
        // well.
        errno = EIO;
        return -1;
    }
    if (!path) {
        errno = EFAULT;
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    // The largest word, 4294967295, takes 10 characters and so fits the 16-byte buffer of
    // ReadArchiveBits.
    std::string text = std::to_string(bits);
    if (lsetxattr(path, kArchiveAttribute, text.data(), text.size(), 0) != 0) {
        APPLIANCE_FAIL(appliance::ErrorOfErrno(errno));
        return -1;
    }
    return 0;
}
