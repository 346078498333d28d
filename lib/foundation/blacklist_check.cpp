/*
 * Tests paths, sizes and names against a rule set and returns 0 for a pass or the code of the
 * first rule that matches. A path is first compared with the forbidden folder prefixes, then
 * split: a file's last name goes through the common and file rules, and each folder component
 * through the common and directory rules. The order of the tests decides which code is reported
 * when several rules match. Nothing here locks or changes the rule set, so the caller must keep it
 * stable during a call.
 */
#include <cstring>
#include <string_view>

#include "foundation/blacklist_match.h"
#include "foundation/blacklist_rules.h"

namespace {

using std::string_view;

// Longest folder path the checks take: PATH_MAX less its NUL.
constexpr size_t kMaxDirPath = 4095;
// A file's folder part must stay below PATH_MAX.
constexpr size_t kMaxFolderPart = 4096;
// Longest name (or extension) tested as one: NAME_MAX doubled, room for the
// longest names the clients send; longer folder components are tested in
// pieces of this size.
constexpr size_t kMaxName = 511;
// max_length values from here up are taken as "no limit".
constexpr uint64_t kMaxLengthCeiling = uint64_t(1) << 32;

// Whether `test` holds between name and any item of list.
bool Any(const blacklist_list& list, string_view name, bool (*test)(string_view, string_view))
{
    for (uint32_t i = 0; i < list.count; ++i)
        if (test(name, list.items[i]))
            return true;
    return false;
}

int CheckCommonName(const blacklist_common_section& common, string_view name)
{
    // Zero switches the limit off, as do values from 2^32 up. Length is in bytes, not characters,
    // and a name of exactly max_length passes.
    if (common.max_length != 0 && common.max_length < kMaxLengthCeiling && name.size() > common.max_length)
        return BLACKLIST_COMMON_MAX_LENGTH;
    if (blacklist_match::HasAnyByte(name, common.black_char))
        return BLACKLIST_COMMON_CHAR;
    if (Any(common.black_name, name, blacklist_match::Equal))
        return BLACKLIST_COMMON_NAME;
    if (Any(common.black_prefix, name, blacklist_match::HasPrefix))
        return BLACKLIST_COMMON_PREFIX;
    if (Any(common.black_suffix, name, blacklist_match::HasSuffix))
        return BLACKLIST_COMMON_SUFFIX;
    return 0;
}

int CheckFileName(const blacklist_rules& rules, string_view name, string_view ext)
{
    // Common rules come first, so a name that breaks both a common and a file rule is reported
    // with the common code.
    if (int code = CheckCommonName(rules.common, name))
        return code;
    const blacklist_file_section& file = rules.file;
    if (blacklist_match::HasAnyByte(name, file.black_char))
        return BLACKLIST_FILE_CHAR;
    if (Any(file.black_prefix, name, blacklist_match::HasPrefix))
        return BLACKLIST_FILE_PREFIX;
    if (Any(file.black_suffix, name, blacklist_match::HasSuffix))
        return BLACKLIST_FILE_SUFFIX;
    if (Any(file.black_glob, name, blacklist_match::Glob))
        return BLACKLIST_FILE_GLOB;
    if (Any(file.black_name, name, blacklist_match::Equal))
        return BLACKLIST_FILE_NAME;
    if (Any(file.black_ext, ext, blacklist_match::Equal))
        return BLACKLIST_FILE_EXT;
    return 0;
}

int CheckComponent(const blacklist_rules& rules, string_view name)
{
    if (int code = CheckCommonName(rules.common, name))
        return code;
    const blacklist_directory_section& dir = rules.directory;
    if (blacklist_match::HasAnyByte(name, dir.black_char))
        return BLACKLIST_DIRECTORY_CHAR;
    if (Any(dir.black_name, name, blacklist_match::Equal))
        return BLACKLIST_DIRECTORY_NAME;
    if (Any(dir.black_prefix, name, blacklist_match::HasPrefix))
        return BLACKLIST_DIRECTORY_PREFIX;
    if (Any(dir.black_suffix, name, blacklist_match::HasSuffix))
        return BLACKLIST_DIRECTORY_SUFFIX;
    return 0;
}

int CheckComponents(const blacklist_rules& rules, string_view path)
{
    size_t pos = 0;
    while (pos < path.size()) {
        // Skipping slashes one at a time means leading, trailing and doubled slashes never produce
        // an empty component.
        if (path[pos] == '/') {
            ++pos;
            continue;
        }
        size_t end = path.find('/', pos);
        if (end == string_view::npos)
            end = path.size();
        // A component of 600 bytes is tested as 511 bytes and then 89. Prefix, suffix and equality
        // rules see each piece as a name of its own, and so does max_length.
        size_t length = end - pos < kMaxName ? end - pos : kMaxName;
        if (int code = CheckComponent(rules, path.substr(pos, length)))
            return code;
        pos += length;
    }
    return 0;
}

bool UnderDirPrefix(const blacklist_list& prefixes, string_view path)
{
    for (uint32_t i = 0; i < prefixes.count; ++i) {
        string_view item = prefixes.items[i];
        // The match must end at a component boundary: "/a/b" covers "/a/b" and "/a/b/c" but not
        // "/a/bc". The size test comes first, so the index is not used when the path ends with the
        // item.
        if (blacklist_match::HasPrefix(path, item) && (path.size() == item.size() || path[item.size()] == '/'))
            return true;
    }
    return false;
}

}  // namespace

int blacklist_check_path(const blacklist_rules* rules, int is_dir, const char* path)
{
    if (!path)
        return -1;
    string_view whole = path;
    // Runs before the shape and length tests, so an overlong or relative path under a listed
    // prefix gets the violation code and not -1.
    if (UnderDirPrefix(rules->common.black_dir_prefix, whole))
        return BLACKLIST_COMMON_DIR_PREFIX;
    if (is_dir) {
        // Folder paths may be relative or empty; only file paths must start with '/'. An empty one
        // has no components and passes with 0.
        if (whole.size() > kMaxDirPath)
            return -1;
        return CheckComponents(*rules, whole);
    }
    if (whole.empty() || whole[0] != '/')
        return -1;
    // The path starts with '/', so rfind always finds one. "/a/b.txt" splits into folder "/a/" and
    // name "b.txt".
    size_t slash = whole.rfind('/');
    string_view folder = whole.substr(0, slash + 1);
    string_view name = whole.substr(slash + 1);
    // An overlong file name is refused with -1, unlike a folder component, which is cut into
    // pieces.
    if (folder.size() >= kMaxFolderPart || name.size() > kMaxName)
        return -1;
    size_t dot = name.rfind('.');
    // Only the part after the last dot counts: "a.tar.gz" gives "gz". A name whose sole dot is its
    // first character, such as ".profile", has no extension.
    string_view ext = dot == string_view::npos || dot == 0 ? string_view() : name.substr(dot + 1);
    // The file's own name is judged before its folders, so its code wins when both are forbidden.
    if (int code = CheckFileName(*rules, name, ext))
        return code;
    return CheckComponents(*rules, folder);
}

int blacklist_check_file_size(const blacklist_rules* rules, uint64_t size)
{
    // Zero means no limit, and a size equal to max_size is still allowed.
    return rules->file.max_size != 0 && size > rules->file.max_size ? BLACKLIST_FILE_MAX_SIZE : 0;
}

int blacklist_check_path_length(const blacklist_rules* rules, uint64_t length)
{
    return rules->common.max_path != 0 && length > rules->common.max_path ? BLACKLIST_COMMON_MAX_PATH : 0;
}

int blacklist_check_ea_name(const blacklist_rules* rules, const char* name)
{
    // A null name passes with 0, whereas blacklist_check_path answers -1 for a null path.
    return name && Any(rules->ea.black_ea_name, name, blacklist_match::Equal) ? BLACKLIST_EA_NAME : 0;
}
