/*
 * Keeps a file's ACL as text in an extended attribute of that file. Reading, writing and the
 * support check apply the volume rule first and then make the attribute call, by descriptor when
 * `fd` is not negative and by path otherwise. Text read goes through the strict parser, and text
 * written comes from the formatter, so the two must agree on the format.
 */
#include "appliance/sdk/stored_acl.h"

#include "appliance/sdk/acl.h"
#include "appliance/sdk/description.h"

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <sstream>
#include <string_view>

namespace appliance {

// On Linux the "user." prefix selects the attribute namespace open to ordinary processes, governed
// by the file's permission bits.
const char* const kAclAttribute = "user.tarnwell.acl";

namespace {

// Room for the text of kMaxAclEntries entries of ten-digit numbers.
constexpr size_t kMaxStoredAclBytes = 4096;

bool IsAclFileSystem(const std::string& fs)
{
    return fs == "ext3" || fs == "ext4" || fs == "btrfs";
}

// The volume rule of AclsSupported: false only when the description names
// a volume holding `path` whose file system has no ACLs.
bool VolumeKeepsAcls(const char* path)
{
    // A call by descriptor may come without a path. No volume can be looked up then, and the
    // attribute call alone decides.
    if (!path)
        return true;
    auto d = CurrentDescription();
    const Volume* volume = d ? d->VolumeOf(path) : nullptr;
    return !volume || IsAclFileSystem(volume->fs);
}

ssize_t GetAttribute(const char* path, int fd, char* buffer, size_t size)
{
    return fd >= 0 ? fgetxattr(fd, kAclAttribute, buffer, size)
                   : getxattr(path, kAclAttribute, buffer, size);
}

// Splits `text` into fields separated by single blanks.
std::vector<std::string_view> Fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t pos = 0;
    // `<=` lets an empty line yield one empty field, so the parser can read f[0] without a check.
    // Doubled or trailing blanks yield empty fields too: "entry  1" with two blanks gives "entry",
    // "" and "1", which upsets the field count.
    while (pos <= line.size()) {
        size_t end = line.find(' ', pos);
        if (end == std::string_view::npos)
            end = line.size();
        fields.push_back(line.substr(pos, end - pos));
        pos = end + 1;
    }
    return fields;
}

template <typename Int> bool Number(std::string_view text, Int& out)
{
    if (text.empty() || text[0] == '+')
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // Both tests are needed: "12x" converts to 12 without an error but stops at the x, while a
    // number too large for Int sets `ec`.
    return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

std::string FormatStoredAcl(const StoredAcl& acl)
{
    std::ostringstream out;
    out << "version " << acl.version << "\nattributes " << acl.attributes << "\n";
    // The order of the fields must match f[1] to f[6] in ParseStoredAcl.
    for (const StoredAce& e : acl.entries)
        out << "entry " << e.type << ' ' << e.id << ' ' << e.perm << ' ' << e.inherit << ' '
            << (e.allow ? 1 : 0) << ' ' << e.level << "\n";
    return out.str();
}

bool ParseStoredAcl(const std::string& text, StoredAcl& out)
{
    // Filled locally, so a text that fails halfway leaves `out` untouched.
    StoredAcl acl;
    bool have_version = false, have_attributes = false;
    std::string_view rest(text);
    while (!rest.empty()) {
        size_t end = std::min(rest.find('\n'), rest.size()); // the last line break may be missing
        std::vector<std::string_view> f = Fields(rest.substr(0, end));
        // Without its last line break the text ends at `end`, and end + 1 would exceed what
        // remove_prefix may take.
        rest.remove_prefix(std::min(end + 1, rest.size()));
        // The lines may come in any order, but a second version or attributes line, or an entry
        // beyond the limit, matches no branch and ends in the final else.
        if (f[0] == "version" && f.size() == 2 && !have_version) {
            have_version = Number(f[1], acl.version);
            if (!have_version)
                return false;
        } else if (f[0] == "attributes" && f.size() == 2 && !have_attributes) {
            have_attributes = Number(f[1], acl.attributes);
            if (!have_attributes)
                return false;
        } else if (f[0] == "entry" && f.size() == 7 && acl.entries.size() < kMaxAclEntries) {
            StoredAce e;
            // Read as a number first, so that 2 is refused instead of becoming true.
            uint32_t allow = 0;
            if (!Number(f[1], e.type) || !Number(f[2], e.id) || !Number(f[3], e.perm) ||
                !Number(f[4], e.inherit) || !Number(f[5], allow) || allow > 1 ||
                !Number(f[6], e.level))
                return false;
            e.allow = allow == 1;
            acl.entries.push_back(e);
        } else {
            return false;
        }
    }
    if (!have_version || !have_attributes)
        return false;
    out = std::move(acl);
    return true;
}

int AclsSupported(const char* path, int fd)
{
    if (!VolumeKeepsAcls(path))
        return 0;
    char probe[1];
    // Size 0 asks only for the length of the value, so `probe` is not written. ENODATA also means
    // yes: the file system takes such attributes and this file just has none.
    if (GetAttribute(path, fd, probe, 0) >= 0 || errno == ENODATA)
        return 1;
    return errno == ENOTSUP ? 0 : -1;
}

StoredAclRead ReadStoredAcl(const char* path, int fd, StoredAcl& out)
{
    if (!VolumeKeepsAcls(path))
        return StoredAclRead::kUnsupported;
    std::string text(kMaxStoredAclBytes, '\0');
    ssize_t n = GetAttribute(path, fd, text.data(), text.size());
    if (n < 0) {
        if (errno == ENODATA)
            return StoredAclRead::kNone;
        if (errno == ENOTSUP)
            return StoredAclRead::kUnsupported;
        // ERANGE means the value is longer than the buffer, so an oversized text counts as
        // corrupt, not as a failed read.
        return errno == ERANGE ? StoredAclRead::kCorrupt : StoredAclRead::kFailed;
    }
    text.resize(static_cast<size_t>(n));
    return ParseStoredAcl(text, out) ? StoredAclRead::kFound : StoredAclRead::kCorrupt;
}

int WriteStoredAcl(const char* path, int fd, const StoredAcl& acl)
{
    // The parser has the same limit; a longer list could be stored but not read back.
    if (acl.entries.size() > kMaxAclEntries) {
        errno = E2BIG;
        return -1;
    }
    if (!VolumeKeepsAcls(path)) {
        errno = ENOTSUP;
        return -1;
    }
    std::string text = FormatStoredAcl(acl);
    // Flags of 0 create the attribute or replace it, whichever applies.
    return fd >= 0 ? fsetxattr(fd, kAclAttribute, text.data(), text.size(), 0)
                   : setxattr(path, kAclAttribute, text.data(), text.size(), 0);
}

} // namespace appliance
