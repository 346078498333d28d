// Folder creation with missing parents and a chosen owner; judged by stat.
#include "content/create_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/scratch_root.h"
#include "support/text_file.h"

namespace {

class CreateDirectoryTest : public testing::Test {
protected:
    std::string P(const std::string& rel) const { return root_.path() + rel; }
    // "uid:gid" of a folder, or "" when it is not a folder.
    std::string Owner(const std::string& rel) const
    {
        // Both a missing path and a non-folder give "", so a comparison with "uid:gid" also proves
        // that the folder exists.
        struct stat st;
        if (stat(P(rel).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return "";
        return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
    }
    ScratchRoot root_;
};

TEST_F(CreateDirectoryTest, MakesMissingParentsWithTheirOwner)
{
    ASSERT_EQ(0, mkdir(P("/v").c_str(), 0755));
    // The owner 7:7 differs from each owner requested below, so a change to the existing parent
    // would show. Giving a folder away like this needs root.
    ASSERT_EQ(0, chown(P("/v").c_str(), 7, 7));
    ASSERT_EQ(0, CreateDirecotry(P("/v/a/b/c"), 1026, 100, false));
    for (const char* made : {"/v/a", "/v/a/b", "/v/a/b/c"})
        EXPECT_EQ("1026:100", Owner(made)) << made;
    EXPECT_EQ("7:7", Owner("/v")) << "an existing parent keeps its owner";

    // Without owner arguments the new folders are expected to belong to 0:0.
    ASSERT_EQ(0, CreateDirecotry(P("/v/r/s")));
    EXPECT_EQ("0:0", Owner("/v/r"));
    EXPECT_EQ("0:0", Owner("/v/r/s"));

    // This form takes a base folder first; "base" and "form" below it are both missing and both
    // get 55:66.
    ASSERT_EQ(0, CreateDirecotry(P("/v"), P("/v/base/form"), 55, 66, false));
    EXPECT_EQ("55:66", Owner("/v/base"));
    EXPECT_EQ("55:66", Owner("/v/base/form"));

    // The call succeeds although 1:1 is not applied.
    EXPECT_EQ(0, CreateDirecotry(P("/v/a"), 1, 1, false)) << "an existing folder is left as it is";
    EXPECT_EQ("1026:100", Owner("/v/a"));
}

TEST_F(CreateDirectoryTest, NonFoldersInTheWayFail)
{
    WriteText(P("/v/file"), "x");
    // One path ends at the file and the other has to pass through it; each is tried with the three
    // call forms.
    const std::string cases[] = {"/v/file", "/v/file/below"};
    for (const std::string& rel : cases) {
        EXPECT_EQ(-1, CreateDirecotry(P(rel))) << rel;
        EXPECT_EQ(-1, CreateDirecotry(P(rel), 0, 0, false)) << rel;
        EXPECT_EQ(-1, CreateDirecotry(P("/v"), P(rel), 0, 0, false)) << rel;
    }
    EXPECT_EQ("x", ReadText(P("/v/file")));
    // The base must be a leading part of the path, and "/other" is none of "/v/x".
    EXPECT_EQ(-1, CreateDirecotry(P("/other"), P("/v/x"), 0, 0, false)) << "path outside base";
}

}  // namespace
