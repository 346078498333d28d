// Name-filter rules: which file and folder names, paths, sizes and
// extended-attribute names must not be synchronised.
//
// `blacklist_rules` is a plain record handled by plain functions; BlackList2
// (blacklist2.h) wraps one with a mutex. Strings are owned, NUL-terminated
// and may be null; lists own their items; a limit of 0 means "no limit".
// Name comparisons ignore ASCII case only (bytes >= 0x80 compare exactly).
//
// A violated rule is reported as -(section * 256 + rule id + 2), sections
// Common 1, File 2, Directory 3, EA 4; the named codes are below.
#pragma once

#include <cstdint>
#include <cstdio>

struct blacklist_list {
    char** items;    // `count` owned strings; order is not kept by removal
    uint32_t count;
    uint32_t capacity;
};

struct blacklist_version_section {
    int32_t major;
    int32_t minor;
};

struct blacklist_common_section {
    char* black_char;
    blacklist_list black_name;
    blacklist_list black_prefix;
    blacklist_list black_suffix;
    blacklist_list black_dir_prefix;
    uint64_t max_length;  // bytes of one name
    uint64_t max_path;    // bytes of a whole path
};

struct blacklist_file_section {
    char* black_char;
    blacklist_list black_prefix;
    blacklist_list black_suffix;
    blacklist_list black_glob;
    blacklist_list black_ext;
    blacklist_list black_name;
    uint64_t max_size;
};

struct blacklist_directory_section {
    char* black_char;
    blacklist_list black_name;
    blacklist_list black_prefix;
    blacklist_list black_suffix;
};

struct blacklist_ea_section {
    blacklist_list black_ea_name;
};

struct blacklist_rules {
    blacklist_version_section version;
    blacklist_common_section common;
    blacklist_file_section file;
    blacklist_directory_section directory;
    blacklist_ea_section ea;
};

// Rule ids within a section (the second term of a violation code).
enum BlacklistRuleId : int {
    BLACKLIST_RULE_CHAR = 0,
    BLACKLIST_RULE_PREFIX = 1,
    BLACKLIST_RULE_SUFFIX = 2,
    BLACKLIST_RULE_NAME = 3,
    BLACKLIST_RULE_EXT = 4,
    BLACKLIST_RULE_GLOB = 5,
    BLACKLIST_RULE_DIR_PREFIX = 6,
    BLACKLIST_RULE_MAX_LENGTH = 7,
    BLACKLIST_RULE_MAX_PATH = 8,
    BLACKLIST_RULE_MAX_SIZE = 9,
};

// Violation codes.
enum BlacklistViolation : int {
    BLACKLIST_COMMON_CHAR = -258,
    BLACKLIST_COMMON_PREFIX = -259,
    BLACKLIST_COMMON_SUFFIX = -260,
    BLACKLIST_COMMON_NAME = -261,
    BLACKLIST_COMMON_DIR_PREFIX = -264,
    BLACKLIST_COMMON_MAX_LENGTH = -265,
    BLACKLIST_COMMON_MAX_PATH = -266,
    BLACKLIST_FILE_CHAR = -514,
    BLACKLIST_FILE_PREFIX = -515,
    BLACKLIST_FILE_SUFFIX = -516,
    BLACKLIST_FILE_NAME = -517,
    BLACKLIST_FILE_EXT = -518,
    BLACKLIST_FILE_GLOB = -519,
    BLACKLIST_FILE_MAX_SIZE = -523,
    BLACKLIST_DIRECTORY_CHAR = -770,
    BLACKLIST_DIRECTORY_PREFIX = -771,
    BLACKLIST_DIRECTORY_SUFFIX = -772,
    BLACKLIST_DIRECTORY_NAME = -773,
    BLACKLIST_EA_NAME = -1029,
};

// Version 0.0, strings null, empty lists, limits 0. Always 0.
int blacklist_init(blacklist_rules* rules);

// Frees every string and list; the record is then as after blacklist_init
// (with no list storage held) and may be reused or dropped.
void blacklist_free(blacklist_rules* rules);

// Deep copy of every field of src into dst, which must hold nothing (just
// initialised or freed). 0; -1 when memory is short, dst then holds nothing.
int blacklist_copy(blacklist_rules* dst, const blacklist_rules* src);

// List editing (the text is duplicated). 0 / -1 (out of memory, list
// unchanged). Removing frees the item and moves the last one into its place.
int blacklist_list_add(blacklist_list* list, const char* text);
// Whether an item equals text, ignoring ASCII case.
bool blacklist_list_contains(const blacklist_list* list, const char* text);
// Removes the first item equal to text byte for byte; absent is no error.
void blacklist_list_remove(blacklist_list* list, const char* text);
// Replaces an owned string by a copy of text (null clears it). 0 / -1 (out of
// memory, *slot unchanged).
int blacklist_set_string(char** slot, const char* text);

// The rules-file text (blacklist_file.h has the format). Load parses path
// into an initialised rule set (lists are appended to, strings and numbers
// replaced): 0, or -1 when the file cannot be opened, holds an error, or
// holds unknown keys while declaring a version below 1.1; on -1 the rule set
// is freed. Errors go to standard error as "parser: <NAME> at line <n>",
// unknown keys as "warning: unknown key (<key>)" (never to standard output).
int blacklist_load(blacklist_rules* rules, const char* path);
// blacklist_load from an open stream (not closed here).
int blacklist_read(blacklist_rules* rules, FILE* in);
// Writes the whole rule set to path (truncating it). 0, or -1 when the file
// cannot be opened or any write, flush or close fails. The text always reads
// back with blacklist_load into an equal rule set, except that empty strings
// and list items are left out and texts are cut at 4095 written characters.
int blacklist_save(const blacklist_rules* rules, const char* path);
// blacklist_save into an open stream (flushed, not closed). 0 / -1.
int blacklist_write(const blacklist_rules* rules, FILE* out);

// 0, or the code of the first rule that the path violates (order: Common
// black_dir_prefix over the whole path; for a file its name by the Common
// then File rules and its extension; then each folder component by the
// Common then Directory rules). -1 for a path that cannot be tested: a
// folder path over 4095 bytes, a file path not starting with '/', a file's
// folder part of 4096 bytes or more, a name or extension over 511 bytes.
int blacklist_check_path(const blacklist_rules* rules, int is_dir, const char* path);
// 0, or BLACKLIST_FILE_MAX_SIZE when File max_size is set and size exceeds
// it (equal passes).
int blacklist_check_file_size(const blacklist_rules* rules, uint64_t size);
// 0, or BLACKLIST_COMMON_MAX_PATH when Common max_path is set and length
// exceeds it.
int blacklist_check_path_length(const blacklist_rules* rules, uint64_t length);
// 0, or BLACKLIST_EA_NAME when name equals an EA black_ea_name item
// (ignoring ASCII case).
int blacklist_check_ea_name(const blacklist_rules* rules, const char* name);
