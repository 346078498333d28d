// BlackList2: one name-filter rule set (blacklist_rules.h) behind a mutex.
//
// Every operation except Lock/Unlock, the version getters and the static
// editors runs under the object's mutex. Lock hands the rule set out with
// the mutex held until Unlock; the editors work on a section of such a
// locked rule set and take no lock themselves:
//
//   blacklist_rules* rules = list.Lock();
//   BlackList2::AddFileRule(&rules->file, BLACKLIST_RULE_EXT, "tmp");
//   list.Unlock();
#pragma once

#include <pthread.h>

#include <cstdint>

#include "foundation/blacklist_rules.h"
#include "foundation/ustring.h"

class BlackList2 {
public:
    // An empty rule set.
    BlackList2();
    // Deep copies, taken while both mutexes are held (in address order, so
    // copies in opposite directions cannot deadlock). Throw std::bad_alloc
    // when memory is short (the target then holds an empty rule set).
    // Assigning an object to itself changes nothing.
    BlackList2(const BlackList2& other);
    BlackList2& operator=(const BlackList2& other);
    ~BlackList2();

    // The process-wide instance, built on first use, destroyed at exit.
    static BlackList2& Instance();

    // Empties the rule set.
    void Reset();
    // Reset, then blacklist_load: 0 / -1 (the rule set is then empty).
    int Load(const ustring& path);
    // blacklist_save: 0 / -1.
    int Save(const ustring& path);

    blacklist_rules* Lock();
    void Unlock();

    // blacklist_check_path with is_dir 0 / 1: 0 or the violation code.
    int CheckFilePath(const ustring& path);
    int CheckDirPath(const ustring& path);
    int CheckFileSize(uint64_t size);
    int CheckPathLength(uint64_t length);

    int GetMajorVersion() const { return rules_.version.major; }
    int GetMinorVersion() const { return rules_.version.minor; }

    // Editors of a locked rule set. Add* of a list rule adds value unless an
    // item equals it ignoring ASCII case; rule id 0 (black_char) replaces the
    // string. 0, or -1 for an id the section does not have or when memory
    // is short.
    static int SetVersion(blacklist_version_section* section, int major, int minor);  // 0
    // ids 0 char, 1 prefix, 2 suffix, 3 name, 6 dir prefix.
    static int AddCommonRule(blacklist_common_section* section, int id, const ustring& value);
    // ids 0 char, 1 prefix, 2 suffix, 3 name, 4 ext, 5 glob.
    static int AddFileRule(blacklist_file_section* section, int id, const ustring& value);
    // ids 0 char, 1 prefix, 2 suffix, 3 name.
    static int AddDirectoryRule(blacklist_directory_section* section, int id, const ustring& value);
    // ids 1, 2, 3, 6: removes the item equal to value byte for byte (absent
    // is no error).
    static int RemoveCommonRule(blacklist_common_section* section, int id, const ustring& value);
    // ids 7 max_length, 8 max_path.
    static int SetCommonLimit(blacklist_common_section* section, int id, uint64_t value);
    // id 9 max_size.
    static int SetFileLimit(blacklist_file_section* section, int id, uint64_t value);

private:
    blacklist_rules rules_;
    mutable pthread_mutex_t mutex_;
};
