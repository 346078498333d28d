// Numbered names for items that clash in one folder.
#include "content/conflict_names.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ConflictNames, NumberGoesBeforeTheExtension)
{
    // Only the last dot starts an extension, so "a.b.c" becomes "a.b (2).c". A dot that leads or
    // ends the name starts none: ".profile" and "notes." take the number at their end, and an
    // empty name yields just " (3)" with its space.
    const struct {
        const char* name;
        unsigned long n;
        const char* expected;
    } cases[] = {
        {"report.txt", 1, "report (1).txt"}, {"a.b.c", 2, "a.b (2).c"}, {"README", 1, "README (1)"},
        {".profile", 1, ".profile (1)"},     {"notes.", 1, "notes. (1)"}, {"", 3, " (3)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, MakeConflictName(c.name, c.n)) << c.name;
}

// Each folder's children in listing order, all reserved up front as the
// restore walk does, and the names they get.
TEST(ConflictNames, NumberedNamesNeverMeetEachOtherOrARealName)
{
    const struct {
        const char* name;
        std::vector<std::string> children;
        std::vector<std::string> expected;
    } cases[] = {
        {"letter case", {"Photo.JPG", "photo.jpg", "PHOTO.jpg"}, {"Photo.JPG", "photo (1).jpg", "PHOTO (2).jpg"}},
        {"a real child holds the first number", {"a.txt", "A.TXT", "a (1).txt"}, {"a.txt", "A (2).TXT", "a (1).txt"}},
        {"same name three times and a numbered one", {"x", "x", "x (2)", "x"}, {"x", "x (1)", "x (2)", "x (3)"}},
        {"a numbered name clashing itself", {"b (1).txt", "b.txt", "b.txt", "B (1).TXT"},
         {"b (1).txt", "b.txt", "b (2).txt", "B (1) (1).TXT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConflictNames names;
        // Reserving every child before the first Take lets a later real name hold its number. In
        // the second case "a (1).txt" is listed last, yet "A.TXT" already skips 1 and becomes "A
        // (2).TXT".
        for (const std::string& child : c.children)
            names.Reserve(child);
        std::vector<std::string> given;
        for (const std::string& child : c.children)
            given.push_back(names.Take(child));
        // Order matters, since given[i] belongs to children[i]. In the third case the last "x"
        // finds 1 handed out and 2 reserved, so it gets 3.
        EXPECT_EQ(c.expected, given);
    }
}

}  // namespace
