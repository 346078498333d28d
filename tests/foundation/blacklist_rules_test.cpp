// Name-filter checks: which rule a path, size or attribute name violates,
// in which order, and the guarded wrapper's editors and copies.
#include "foundation/blacklist2.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using Setup = std::function<void(blacklist_rules*)>;

// A failed ASSERT ends only this helper; the case that called it still runs its check.
void Add(blacklist_list* list, const char* item)
{
    ASSERT_EQ(blacklist_list_add(list, item), 0);
}

// One check on a fresh rule set: setup puts in the rules, is_dir says whether the last component
// is a folder, and expected is the code of the violated rule. 0 means the path passes, and -1 that
// it cannot be checked because it is relative or too long.
struct PathCase {
    const char* rule;
    Setup setup;
    int is_dir;
    std::string path;
    int expected;
};

// One byte more than the 511 a file name may have.
const std::string kLongName(512, 'n');

// Codes for the same kind of rule lie 256 apart: a forbidden character is -258 in common, -514 for
// files and -770 for folders. Common rules apply to every component, file rules to the last one of
// a file path, directory rules to the folders. Lengths include the slashes: "/" with 4095 letters
// is 4096 bytes and too long. A folder name over 511 bytes is tested in pieces, so 511 letters and
// then "tail" match the name "tail".
const PathCase kPathCases[] = {
    {"empty rules", [](blacklist_rules*) {}, 0, "/any/file.txt", 0},
    {"empty rules", [](blacklist_rules*) {}, 1, "/any/dir", 0},
    {"empty rules", [](blacklist_rules*) {}, 1, "/", 0},
    {"dir prefix equal", [](blacklist_rules* r) { Add(&r->common.black_dir_prefix, "/a/b"); }, 1, "/a/b", -264},
    {"dir prefix below, other case", [](blacklist_rules* r) { Add(&r->common.black_dir_prefix, "/a/b"); }, 0,
     "/A/B/c", -264},
    {"dir prefix is no name prefix", [](blacklist_rules* r) { Add(&r->common.black_dir_prefix, "/a/b"); }, 1, "/a/bc",
     0},
    {"ext", [](blacklist_rules* r) { Add(&r->file.black_ext, "tmp"); }, 0, "/x/y.TMP", -518},
    {"leading dot starts no ext", [](blacklist_rules* r) { Add(&r->file.black_ext, "tmp"); }, 0, "/x/.tmp", 0},
    {"ext is after the last dot", [](blacklist_rules* r) { Add(&r->file.black_ext, "tmp"); }, 0, "/x/a.tmp.txt", 0},
    {"ext not tested on folders", [](blacklist_rules* r) { Add(&r->file.black_ext, "tmp"); }, 1, "/x/y.tmp", 0},
    {"glob", [](blacklist_rules* r) { Add(&r->file.black_glob, "~$*"); }, 0, "/x/~$doc", -519},
    {"glob whole name", [](blacklist_rules* r) { Add(&r->file.black_glob, "a*b"); }, 0, "/x/a-b-c", 0},
    {"glob stars", [](blacklist_rules* r) { Add(&r->file.black_glob, "*.*.BAK"); }, 0, "/x/v1.2.bak", -519},
    {"max_length before File rules",
     [](blacklist_rules* r) {
         Add(&r->file.black_glob, "~$*");
         r->common.max_length = 3;
     },
     0, "/x/abcd", -265},
    {"max_length applies to folders", [](blacklist_rules* r) { r->common.max_length = 3; }, 0, "/long/abc", -265},
    {"max_length of 2^32 is no limit", [](blacklist_rules* r) { r->common.max_length = uint64_t(1) << 32; }, 0,
     "/x/abcd", 0},
    {"dir name on a folder part", [](blacklist_rules* r) { Add(&r->directory.black_name, ".git"); }, 0,
     "/p/.git/config", -773},
    {"dir name not on a file name", [](blacklist_rules* r) { Add(&r->directory.black_name, ".git"); }, 0, "/p/.git",
     0},
    {"dir name on the last folder", [](blacklist_rules* r) { Add(&r->directory.black_name, ".git"); }, 1, "/p/.GIT",
     -773},
    {"common char", [](blacklist_rules* r) { blacklist_set_string(&r->common.black_char, ":*"); }, 0, "/x/a:b",
     -258},
    {"common char in a folder", [](blacklist_rules* r) { blacklist_set_string(&r->common.black_char, ":"); }, 0,
     "/x:y/ab", -258},
    {"common name", [](blacklist_rules* r) { Add(&r->common.black_name, "Thumbs.db"); }, 0, "/x/thumbs.DB", -261},
    {"common prefix", [](blacklist_rules* r) { Add(&r->common.black_prefix, "._"); }, 0, "/x/._a", -259},
    {"common suffix", [](blacklist_rules* r) { Add(&r->common.black_suffix, ".part"); }, 0, "/x/a.PART", -260},
    {"suffix longer than the name", [](blacklist_rules* r) { Add(&r->common.black_suffix, "xlong"); }, 0, "/x/long",
     0},
    {"common before file rules",
     [](blacklist_rules* r) {
         // Both rules match "ab"; the answer -259 instead of -515 shows that the common one is
         // tested first.
         Add(&r->common.black_prefix, "a");
         Add(&r->file.black_prefix, "a");
     },
     0, "/x/ab", -259},
    {"file char", [](blacklist_rules* r) { blacklist_set_string(&r->file.black_char, "?"); }, 0, "/x/a?", -514},
    {"file char not on folders", [](blacklist_rules* r) { blacklist_set_string(&r->file.black_char, "?"); }, 0,
     "/x?/a", 0},
    {"file prefix", [](blacklist_rules* r) { Add(&r->file.black_prefix, "~"); }, 0, "/x/~a", -515},
    {"file suffix", [](blacklist_rules* r) { Add(&r->file.black_suffix, "~"); }, 0, "/x/a~", -516},
    {"file name", [](blacklist_rules* r) { Add(&r->file.black_name, "desktop.ini"); }, 0, "/x/Desktop.ini", -517},
    {"dir char", [](blacklist_rules* r) { blacklist_set_string(&r->directory.black_char, "!"); }, 1, "/a!/b", -770},
    {"dir prefix", [](blacklist_rules* r) { Add(&r->directory.black_prefix, "@"); }, 1, "/x/@tmp/y", -771},
    {"dir suffix", [](blacklist_rules* r) { Add(&r->directory.black_suffix, ".tmp"); }, 0, "/x.TMP/y", -772},
    {"non-ASCII compares exactly", [](blacklist_rules* r) { Add(&r->common.black_name, "\xc3\xa4"); }, 0,
     "/x/\xc3\x84", 0},
    {"relative file path", [](blacklist_rules*) {}, 0, "x/y", -1},
    {"file name over 511 bytes", [](blacklist_rules*) {}, 0, "/x/" + kLongName, -1},
    {"folder path over 4095 bytes", [](blacklist_rules*) {}, 1, "/" + std::string(4095, 'd'), -1},
    {"file's folder part of 4096 bytes", [](blacklist_rules*) {}, 0, "/" + std::string(4094, 'd') + "/f", -1},
    {"long component tested in pieces", [](blacklist_rules* r) { Add(&r->directory.black_name, "tail"); }, 1,
     "/" + std::string(511, 'd') + "tail", -773},
};

TEST(BlacklistCheck, PathsViolateTheFirstRuleInOrder)
{
    for (const PathCase& c : kPathCases) {
        // Made anew for each case, so that no rule from an earlier row can decide a later one.
        blacklist_rules rules;
        blacklist_init(&rules);
        c.setup(&rules);
        EXPECT_EQ(blacklist_check_path(&rules, c.is_dir, c.path.c_str()), c.expected)
            << c.rule << ": " << c.path.substr(0, 40);
        blacklist_free(&rules);
    }
}

TEST(BlacklistCheck, SizesLengthsAndAttributeNames)
{
    blacklist_rules rules;
    blacklist_init(&rules);
    // In a freshly initialised set the limits are 0, which means no limit: even the largest
    // possible value passes.
    EXPECT_EQ(blacklist_check_file_size(&rules, UINT64_MAX), 0);
    EXPECT_EQ(blacklist_check_path_length(&rules, UINT64_MAX), 0);
    EXPECT_EQ(blacklist_check_ea_name(&rules, "com.apple.ResourceFork"), 0);

    rules.file.max_size = 100;
    rules.common.max_path = 10;
    Add(&rules.ea.black_ea_name, "com.apple.ResourceFork");
    // Limits are inclusive: 100 bytes pass a max_size of 100, and 101 do not. The path length
    // below behaves alike with 10 and 11.
    EXPECT_EQ(blacklist_check_file_size(&rules, 100), 0);
    EXPECT_EQ(blacklist_check_file_size(&rules, 101), -523);
    EXPECT_EQ(blacklist_check_path_length(&rules, 10), 0);
    EXPECT_EQ(blacklist_check_path_length(&rules, 11), -266);
    // Attribute names are compared whole and without regard to case, so the same name with a "2"
    // after it passes.
    EXPECT_EQ(blacklist_check_ea_name(&rules, "COM.apple.resourcefork"), -1029);
    EXPECT_EQ(blacklist_check_ea_name(&rules, "com.apple.ResourceFork2"), 0);
    blacklist_free(&rules);
}

TEST(BlacklistRules, CopyIsDeepAndFreeEmpties)
{
    blacklist_rules a;
    blacklist_init(&a);
    a.version = {1, 2};
    blacklist_set_string(&a.file.black_char, "?");
    for (int i = 0; i < 9; ++i)  // past the first room, twice
        Add(&a.directory.black_name, ("d" + std::to_string(i)).c_str());
    blacklist_rules b;
    // The target is handed over without a blacklist_init, so the copy has to fill in every field
    // itself and must not rely on what b held.
    ASSERT_EQ(blacklist_copy(&b, &a), 0);
    // Freed before b is looked at: had the copy only taken over pointers, b's strings and items
    // would now be gone.
    blacklist_free(&a);
    EXPECT_EQ(a.file.black_char, nullptr);
    EXPECT_EQ(a.directory.black_name.count, 0u);

    EXPECT_EQ(b.version.minor, 2);
    EXPECT_STREQ(b.file.black_char, "?");
    ASSERT_EQ(b.directory.black_name.count, 9u);
    // Checking ignores case, so "D8" is refused by the rule "d8"; removing, just below, compares
    // bytes and leaves it in place.
    EXPECT_EQ(blacklist_check_path(&b, 1, "/x/D8"), -773);
    blacklist_list_remove(&b.directory.black_name, "D8");  // byte-wise: not removed
    blacklist_list_remove(&b.directory.black_name, "d0");  // the last moves in
    EXPECT_EQ(b.directory.black_name.count, 8u);
    // The gap at index 0 is filled with the last item, so removal does not keep the order of the
    // list. A loop that removes while counting upwards would skip the item moved in.
    EXPECT_STREQ(b.directory.black_name.items[0], "d8");
    blacklist_free(&b);
}

TEST(BlackList2, EditorsAddOnceByIdAndRefuseOtherIds)
{
    BlackList2 list;
    // The pointer reaches the live rules, so each edit up to Unlock takes effect in the list
    // itself. The checks through the list come after Unlock.
    blacklist_rules* r = list.Lock();
    EXPECT_EQ(BlackList2::SetVersion(&r->version, 1, 1), 0);
    EXPECT_EQ(BlackList2::AddCommonRule(&r->common, 1, "~$"), 0);
    // Adding a rule a second time also answers 0 but leaves the list alone, which the count of 1
    // below confirms.
    EXPECT_EQ(BlackList2::AddCommonRule(&r->common, 1, "~$"), 0);
    EXPECT_EQ(BlackList2::AddCommonRule(&r->common, 3, "Thumbs.db"), 0);
    EXPECT_EQ(BlackList2::AddCommonRule(&r->common, 3, "THUMBS.DB"), 0);  // there already, ignoring case
    EXPECT_EQ(BlackList2::AddCommonRule(&r->common, 0, "*"), 0);
    EXPECT_EQ(BlackList2::AddCommonRule(&r->common, 0, ":"), 0);  // replaces
    EXPECT_EQ(BlackList2::AddCommonRule(&r->common, 6, "/a"), 0);
    EXPECT_EQ(r->common.black_prefix.count, 1u);
    EXPECT_EQ(r->common.black_name.count, 1u);
    EXPECT_STREQ(r->common.black_char, ":");
    // Answers 0 although nothing was removed, so the result tells only that the id was valid.
    // Adding ignores case while removing does not, so a rule must be removed in the spelling it
    // was added with.
    EXPECT_EQ(BlackList2::RemoveCommonRule(&r->common, 3, "THUMBS.DB"), 0);  // byte-wise: stays
    EXPECT_EQ(r->common.black_name.count, 1u);
    EXPECT_EQ(BlackList2::RemoveCommonRule(&r->common, 3, "Thumbs.db"), 0);
    EXPECT_EQ(r->common.black_name.count, 0u);
    // The ids belong to each group: 4 is an extension and 5 a pattern here, while the common and
    // directory editors refuse both.
    EXPECT_EQ(BlackList2::AddFileRule(&r->file, 4, "tmp"), 0);
    EXPECT_EQ(BlackList2::AddFileRule(&r->file, 5, "*.bak"), 0);
    EXPECT_EQ(BlackList2::AddDirectoryRule(&r->directory, 3, ".git"), 0);
    // Id 8 sets the longest path for the common group, and id 9 the largest size for files; the
    // checks with 21 and 101 below each go one past their limit.
    EXPECT_EQ(BlackList2::SetCommonLimit(&r->common, 8, 20), 0);
    EXPECT_EQ(BlackList2::SetFileLimit(&r->file, 9, 100), 0);
    // 8 is a valid id for SetCommonLimit but not here, since a limit is a number and not a text
    // rule.
    for (int id : {4, 5, 7, 8, 9, -1})
        EXPECT_EQ(BlackList2::AddCommonRule(&r->common, id, "x"), -1) << id;
    for (int id : {6, 7, 8, 9})
        EXPECT_EQ(BlackList2::AddFileRule(&r->file, id, "x"), -1) << id;
    for (int id : {4, 5, 6})
        EXPECT_EQ(BlackList2::AddDirectoryRule(&r->directory, id, "x"), -1) << id;
    // The character set with id 0 can be replaced by an add but not removed through this call.
    EXPECT_EQ(BlackList2::RemoveCommonRule(&r->common, 0, "x"), -1);
    EXPECT_EQ(BlackList2::SetCommonLimit(&r->common, 9, 1), -1);
    EXPECT_EQ(BlackList2::SetFileLimit(&r->file, 7, 1), -1);
    list.Unlock();

    EXPECT_EQ(list.GetMajorVersion(), 1);
    // "/a/x" lies below the folder "/a" added with id 6, so its common rule answers and the file's
    // own name does not matter.
    EXPECT_EQ(list.CheckFilePath("/a/x"), -264);
    EXPECT_EQ(list.CheckFilePath("/x/y.TMP"), -518);
    EXPECT_EQ(list.CheckFilePath("/x/old.BAK"), -519);
    EXPECT_EQ(list.CheckDirPath("/x/.git"), -773);
    EXPECT_EQ(list.CheckFileSize(101), -523);
    EXPECT_EQ(list.CheckPathLength(21), -266);
    // After a reset the path refused above passes again.
    list.Reset();
    EXPECT_EQ(list.CheckFilePath("/a/x"), 0);
}

TEST(BlackList2, CopiesAreIndependent)
{
    BlackList2 a;
    BlackList2::AddFileRule(&a.Lock()->file, 4, "tmp");
    a.Unlock();
    // b comes from the copy constructor and c from assignment, so both ways of copying are covered
    // by the checks below.
    BlackList2 b(a);
    BlackList2 c;
    c = a;
    BlackList2& same = c;
    // An assignment that emptied its target before reading the source would lose the rules here.
    c = same;  // self-assignment keeps the rules
    // The source is changed and then emptied only after the copying. The copies must still refuse
    // "tmp", which came before, and let "bak" pass, which came after; shared lists would fail one
    // or the other.
    BlackList2::AddFileRule(&a.Lock()->file, 4, "bak");
    a.Unlock();
    a.Reset();
    EXPECT_EQ(a.CheckFilePath("/x/y.tmp"), 0);
    for (BlackList2* copy : {&b, &c}) {
        EXPECT_EQ(copy->CheckFilePath("/x/y.tmp"), -518);
        EXPECT_EQ(copy->CheckFilePath("/x/y.bak"), 0);
    }
}

}  // namespace
