/*
 * Checks the ACL class in three stages: its one-line text form, the operations that change entries
 * in memory, and reading and writing the ACL stored on a file. The text form is version, flags and
 * entry count, then six numbers per entry, and it serves as input and expected result in the later
 * stages too, so a fault in parsing or formatting shows up there as well. The file tests compare
 * the stored attribute as getfattr prints it, and make platform calls fail by name through the
 * saved description.
 */
#include "platform/sdk_acl.h"

#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "platform/sdk_mutex.h"
#include "support/command_output.h"
#include "support/log_capture.h"
#include "support/scratch_root.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <string>

using SDK::ACE;
using SDK::ACL;

namespace {

ACL Parsed(const std::string& text)
{
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. A text that
    // fails to parse is reported and the resulting ACL is still handed back.
    ACL acl;
    EXPECT_EQ(0, acl.FromString(text)) << text;
    return acl;
}

// The stored attribute as an outside tool reads it ("" when there is none).
std::string StoredAttribute(const std::string& path)
{
    return CommandOutput("getfattr --only-values -n user.tarnwell.acl '" + path + "' 2>/dev/null");
}

void StoreAttribute(const std::string& path, const std::string& value)
{
    // The shell's printf turns a written \n into a line break, so callers pass "\\n" in their
    // literals. $( ) strips trailing line breaks, so the stored value ends without one. A percent
    // sign in the value would be read as a printf format.
    CommandOutput("setfattr -n user.tarnwell.acl -v \"$(printf '" + value + "')\" '" + path + "'");
}

} // namespace

TEST(SdkAclText, ParseThenFormatGivesTheSameText)
{
    // These texts are already in written form: entries sorted, one blank after each number, the
    // last included. The second one reads as version 1, flags 64, one entry: type 1, id 1026, perm
    // 8191, inherit 6, allow 1, level 0.
    const char* texts[] = {
        "0 0 0 ",                                 // a version with no entries
        "1 64 1 1 1026 8191 6 1 0 ",              // user, inherited by files and folders
        "1 0 1 2 0 394 0 1 0 ",                   // owner
        "1 128 1 4 100 116 4 1 0 ",               // group, owner-is-group flag
        "1 0 1 8 4294967295 117 8 1 0 ",          // everyone, one level
        "1 0 1 1 5 116 3 0 0 ",                   // deny, inherit only
        "1 512 1 1 7 -2147483647 6 1 0 ",         // perm with the top bit prints signed
        "1 0 2 8 4294967295 1 8 0 0 1 5 7 6 1 0 ", // deny listed before allow
        "1 0 3 4 100 116 0 0 0 1 5 116 0 1 0 1 5 394 0 1 0 ", // type, then id, then perm
        "7 4294967295 0 ",                        // any version and flag word
    };
    for (const char* text : texts)
        EXPECT_EQ(text, Parsed(text).ToString());
}

TEST(SdkAclText, ParsingSortsAndNormalises)
{
    // Id -1 and 4294967295 are the same 32 bits, and ids print unsigned. Perm goes the other way:
    // 2147483648 prints as -2147483648. In the first row the deny entry moves ahead of the allow
    // entry, although it came second in the text.
    const struct {
        const char* text;
        const char* written;
    } cases[] = {
        {"1 0 2 1 5 7 6 1 0 8 4294967295 1 8 0 0 ", "1 0 2 8 4294967295 1 8 0 0 1 5 7 6 1 0 "},
        {"1 0 1 8 -1 1 8 1 0", "1 0 1 8 4294967295 1 8 1 0 "},     // id "-1"
        {"  1\t0\n1 1 5 7 6 9 0\n", "1 0 1 1 5 7 6 1 0 "},           // any white space, allow 9
        {"1 0 1 1 5 2147483648 6 1 0 ", "1 0 1 1 5 -2147483648 6 1 0 "},
        {"", ""},
        {" \n", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.written, Parsed(c.text).ToString()) << c.text;
    // Version -1 marks "no ACL". That differs from "1 0 0 ", an ACL of version 1 that has no
    // entries.
    EXPECT_EQ(-1, Parsed("").version());
}

TEST(SdkAclText, MalformedTextsAreRefusedAndLeaveTheAclEmpty)
{
    const char* texts[] = {
        "1",                                     // header cut short
        "1 0",
        "1 0 1 ",                                // announced entry missing
        "1 0 2 1 5 7 6 1 0 ",                    // fewer entries than announced
        "1 0 1 1 5 7 6 1",                       // entry cut short
        "x 0 0 ",
        "1 0 0 junk",                            // text after the last entry
        "1 0 0 5",
        "1.5 0 0 ",
        "+1 0 0 ",
        "1 0x40 0 ",
        "-1 0 0 ",                               // "no ACL" is the empty text
        "2147483648 0 0 ",                       // version beyond int
        "1 4294967296 0 ",                       // flags beyond 32 bits
        "1 0 1 1 4294967296 7 6 1 0 ",           // id beyond 32 bits
        "1 0 1 1 -2147483649 7 6 1 0 ",
        "1 0 1 1 5 7 6 1 99999999999999999999 ", // beyond 64 bits
        "1 0 4294967295 1 5 7 6 1 0 ",           // a count no text can hold
        "1 0 1025 ",                             // more entries than any object has
        "1 0 1 1 5 7 6 1 0\x01",
    };
    for (const char* text : texts) {
        // Starts from a filled ACL, so the checks below prove that a refused text clears the old
        // version, flags and entries. With an empty start they would pass even if FromString
        // touched nothing.
        ACL acl = Parsed("1 64 1 1 1026 8191 6 1 0 ");
        EXPECT_EQ(-1, acl.FromString(text)) << text;
        EXPECT_EQ(-1, acl.version()) << text;
        EXPECT_EQ(0u, acl.flags()) << text;
        EXPECT_TRUE(acl.entries().empty()) << text;
        EXPECT_EQ("", acl.ToString()) << text;
    }
}

TEST(SdkAclText, HashIsMd5OfTheTextForm)
{
    EXPECT_EQ("", ACL().GetHash());
    const std::string text = "1 64 1 1 1026 8191 6 1 0 ";
    // printf '%s' adds no line break, so the hash covers the text with its trailing blank and
    // nothing more. cut keeps the 32 hex digits and ends the line, hence the "\n" on the other
    // side.
    EXPECT_EQ(CommandOutput("printf '%s' '" + text + "' | md5sum | cut -c1-32"),
              Parsed(text).GetHash() + "\n");
}

TEST(SdkAclModel, MergeAddsTheParentsEntriesAsInheritable)
{
    ACL child = Parsed("1 0 1 1 5 7 0 1 0 ");
    // The parent's type 2 entry is not taken over. Its group entry is, with inherit raised from 0
    // to 6. The child keeps its own flags 0 although the parent has 64.
    child.Merge(Parsed("1 64 2 2 0 8191 0 1 0 4 100 116 0 1 0 "));
    EXPECT_EQ("1 0 2 1 5 7 0 1 0 4 100 116 6 1 0 ", child.ToString()) << "owner entry dropped";

    ACL empty;
    // An ACL without a version adopts the parent's version 1 and flags 64. The deny entry stays a
    // deny; only its inherit value changes from 0 to 6.
    empty.Merge(Parsed("1 64 1 8 4294967295 116 0 0 0 "));
    EXPECT_EQ("1 64 1 8 4294967295 116 6 0 0 ", empty.ToString()) << "takes version and flags";

    ACL other = Parsed("2 0 1 1 5 7 0 1 0 ");
    other.Merge(Parsed("1 0 1 1 6 7 0 1 0 "));
    EXPECT_EQ("2 0 1 1 5 7 0 1 0 ", other.ToString()) << "versions differ";
    other.Merge(ACL());
    EXPECT_EQ("2 0 1 1 5 7 0 1 0 ", other.ToString()) << "parent without ACL";
}

TEST(SdkAclModel, MergeDomainReplacesEveryoneAndDomainEntries)
{
    const std::string domain_user = "1 3000000 ";
    ACL acl = Parsed("1 0 3 1 5 7 0 1 0 8 4294967295 1 0 1 0 " + domain_user + "116 0 1 0 ");
    // From the old ACL only user 5 survives: the everyone entry and id 3000000, a domain id, are
    // removed. From the argument only group 2097153 is taken, since 5 is not a domain id, so perm
    // 7 is not replaced by 9. Inherit stays 0 here, unlike in Merge, and the flags stay 0.
    EXPECT_EQ(0, acl.MergeDomain(Parsed("1 64 2 1 5 9 0 1 0 4 2097153 394 0 0 0 ")));
    EXPECT_EQ("1 0 2 4 2097153 394 0 0 0 1 5 7 0 1 0 ", acl.ToString());

    // A different version is an error and changes nothing, while an argument without an ACL
    // succeeds and empties the target. The second call must come last, as it wipes the entries
    // that the first check compares.
    EXPECT_EQ(-1, acl.MergeDomain(Parsed("2 0 0 ")));
    EXPECT_EQ("1 0 2 4 2097153 394 0 0 0 1 5 7 0 1 0 ", acl.ToString());
    EXPECT_EQ(0, acl.MergeDomain(ACL()));
    EXPECT_EQ("", acl.ToString());

    // The boundary is exclusive: 2097152 (2 to the power 21) is not yet a domain id, the next
    // number is.
    EXPECT_TRUE(ACL::IsDomainId(2097153));
    EXPECT_FALSE(ACL::IsDomainId(2097152));
}

TEST(SdkAclModel, EveryoneBitAndCreatorEntry)
{
    // The bit is the lowest one of perm. Granting clears it in the deny entry, 1 to 0, which
    // removes that entry, and sets it in the allow entry, 116 to 117. Revoking takes 117 back to
    // 116 and keeps the entry, because other bits remain.
    ACL acl = Parsed("1 0 2 8 4294967295 1 0 0 0 8 4294967295 116 0 1 0 ");
    EXPECT_FALSE(acl.IsEveryoneBit1Allowed()) << "the deny entry comes first";
    acl.GrantEveryoneBit1();
    EXPECT_EQ("1 0 1 8 4294967295 117 0 1 0 ", acl.ToString()) << "deny emptied and removed";
    EXPECT_TRUE(acl.IsEveryoneBit1Allowed());
    acl.RevokeEveryoneBit1();
    EXPECT_EQ("1 0 1 8 4294967295 116 0 1 0 ", acl.ToString());

    ACL none = Parsed("1 0 0 ");
    // With no everyone entry to change, granting adds one with perm 1 and inherit 8 and sets flag
    // 256. Revoking leaves that entry with perm 0, so the entry and the flag both go.
    none.GrantEveryoneBit1();
    EXPECT_EQ("1 256 1 8 4294967295 1 8 1 0 ", none.ToString());
    none.RevokeEveryoneBit1();
    EXPECT_EQ("1 0 0 ", none.ToString()) << "flag cleared with the last entry";

    // Flag 512 on an ACL without entries asks for a creator entry. Adding it leaves the flag set,
    // and without the flag AddCreatorEntry does nothing.
    ACL creator = Parsed("1 512 0 ");
    ASSERT_TRUE(creator.NeedsCreatorEntry());
    creator.AddCreatorEntry(1026);
    EXPECT_EQ("1 512 1 1 1026 8191 6 1 0 ", creator.ToString());
    ACL plain = Parsed("1 0 0 ");
    plain.AddCreatorEntry(1026);
    EXPECT_EQ("1 0 0 ", plain.ToString());
}

TEST(SdkAclModel, DumpLogsEveryEntry)
{
    ScratchRoot root;
    LogCapture log(root, "default_component");
    ACL().Dump();
    Parsed("1 0 1 8 4294967295 116 6 0 0 ").Dump();
    std::string text = log.Text();
    // The id is logged signed, so 4294967295 appears as -1, while perm and inherit are in hex: 116
    // is 0x74. Each line is searched for on its own, so their order is not checked.
    for (const char* line : {"Dump ACL:\n", "\t empty\n", "\t - type: '8'\n", "\t - id: '-1'\n",
                             "\t - perm: '0x74'\n", "\t - inherit: '0x6'\n", "\t - is_allow: 'false'\n",
                             "\t - level: '0'\n"})
        EXPECT_NE(std::string::npos, text.find(line)) << line;
}

// ---- reading and writing through the platform --------------------------

class SdkAclFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        appliance::Description d;
        d.volumes = {{root.Under("/volume1"), appliance::kInternalVolume, 0, 0, "ext4", ""},
                     {root.Under("/volumeUSB1"), appliance::kUsbVolume, 0, 0, "vfat", ""}};
        ASSERT_EQ(0, d.Save());
        file = root.Under("/volume1/docs/a.txt");
        WriteText(file, "a");
    }

    // Makes `function` fail with `code`; no function: none fails.
    void Fail(const char* function = nullptr, int code = 0)
    {
        // Works on a copy of the saved description so that the volumes set up by the fixture stay
        // known. Clearing the old failures first leaves one failing function at most.
        appliance::Description d = *appliance::CurrentDescription();
        d.failures.clear();
        if (function)
            d.failures[function] = code;
        ASSERT_EQ(0, d.Save());
    }

    ScratchRoot root;
    std::string file;
};

TEST_F(SdkAclFiles, WrittenAclsReadBackAndShowInTheAttribute)
{
    ACL acl;
    EXPECT_EQ(0, acl.Get(file)) << "no ACL is no error";
    EXPECT_EQ("", acl.ToString());

    ASSERT_EQ(0, Parsed("1 64 2 8 4294967295 1 8 0 0 1 1026 8191 6 1 0 ").Set(file));
    EXPECT_EQ("version 1\nattributes 64\nentry 8 4294967295 1 8 0 0\nentry 1 1026 8191 6 1 0\n",
              StoredAttribute(file));
    ASSERT_EQ(0, acl.Get(file));
    EXPECT_EQ("1 64 2 8 4294967295 1 8 0 0 1 1026 8191 6 1 0 ", acl.ToString());

    // Only the inherit flag is written; other attribute bits stay as stored.
    StoreAttribute(file, "version 1\\nattributes 128\\nentry 1 5 7 0 1 0\\n");
    // 576 is 512 + 64. Only 64 is written, next to the stored 128, which gives 192; 512 stays out
    // of the attribute. The entries are replaced as a whole, so the old entry for user 5 is gone.
    ASSERT_EQ(0, Parsed("1 576 0 ").Set(file));
    EXPECT_EQ("version 1\nattributes 192\n", StoredAttribute(file));
    EXPECT_EQ(0u, SDK::sdk_mutex.Depth());
}

TEST_F(SdkAclFiles, InheritedEntriesAreDroppedAndEmptyAclsNotWritten)
{
    // The last number of an entry is its level. The first entry has level 2 and is left out on
    // reading; the second has level 0 and is kept.
    StoreAttribute(file, "version 1\\nattributes 0\\nentry 1 5 7 0 1 2\\nentry 8 4294967295 116 6 1 0\\n");
    ACL acl;
    ASSERT_EQ(0, acl.Get(file));
    EXPECT_EQ("1 0 1 8 4294967295 116 6 1 0 ", acl.ToString());

    std::string other = root.Under("/volume1/docs/b.txt");
    WriteText(other, "b");
    // Setting an ACL that has no version reports success without creating an attribute.
    EXPECT_EQ(0, ACL().Set(other));
    EXPECT_EQ("", StoredAttribute(other));
}

TEST_F(SdkAclFiles, VolumesWithoutAclsHaveNone)
{
    std::string usb = root.Under("/volumeUSB1/share/x");
    WriteText(usb, "x");
    ACL acl;
    // Writing to a volume without ACLs is an error, but reading from it is not: the result is
    // simply "no ACL".
    EXPECT_EQ(-1, Parsed("1 0 0 ").Set(usb));
    EXPECT_EQ(0, acl.Get(usb));
    EXPECT_EQ("", acl.ToString());
}

TEST_F(SdkAclFiles, FailuresLeaveTheAclEmpty)
{
    // The file really has an ACL, so an empty result below can only come from the failing call.
    ASSERT_EQ(0, Parsed("1 64 1 1 1026 8191 6 1 0 ").Set(file));
    const struct {
        const char* function;
        int code;
        int get;
    } cases[] = {
        {"QOVAACLGet", VLIB_ERR_IO, -1},
        {"QOVAACLGet", VLIB_ERR_NO_ACL, 0},
        {"VLIBCFileStat", VLIB_ERR_IO, -1},
    };
    for (const auto& c : cases) {
        Fail(c.function, c.code);
        // The target is filled beforehand to show that Get empties it in each of these cases, also
        // where "no ACL" makes the return value 0.
        ACL acl = Parsed("1 0 1 8 4294967295 1 8 1 0 ");
        EXPECT_EQ(c.get, acl.Get(file)) << c.function;
        EXPECT_EQ("", acl.ToString()) << c.function;
    }

    Fail();
    // This entry has five numbers instead of six. A damaged ACL must give -1, so that a caller can
    // tell it from a file that has none.
    StoreAttribute(file, "version 1\\nattributes 64\\nentry 1 1026 8191 6 1\\n");
    ACL acl;
    EXPECT_EQ(-1, acl.Get(file)) << "a stored ACL that cannot be read";
    EXPECT_EQ("", acl.ToString());
    EXPECT_EQ(-1, acl.Get(root.Under("/volume1/docs/missing")));
    EXPECT_EQ(0u, SDK::sdk_mutex.Depth());
}

TEST_F(SdkAclFiles, RefusedWritesFailAndChangeNothing)
{
    const std::string before = "version 1\nattributes 0\nentry 1 5 7 0 1 0"; // as setfattr stored it
    StoreAttribute(file, "version 1\\nattributes 0\\nentry 1 5 7 0 1 0\\n");
    const struct {
        const char* function;
        int code;
        int set;
    } cases[] = {
        {"QOVAACLAlloc", VLIB_ERR_OUT_OF_MEMORY, -1},
        {"QOVAACLAceAlloc", VLIB_ERR_OUT_OF_MEMORY, -1},
        {"QOVAACLAceAppend", VLIB_ERR_BAD_ARGUMENT, -1},
        {"QOVAACLSet", VLIB_ERR_IO, -1},
        {"QOVAACLSet", VLIB_ERR_NO_ACL, 0}, // "no ACL" counts as done
    };
    for (const auto& c : cases) {
        Fail(c.function, c.code);
        // The new ACL differs from the stored one, so a write that got through would show in the
        // attribute. That holds for the last row too, where Set returns 0 and still stores
        // nothing.
        EXPECT_EQ(c.set, Parsed("1 0 2 1 1026 8191 6 1 0 8 4294967295 1 8 1 0 ").Set(file)) << c.function;
        EXPECT_EQ(before, StoredAttribute(file)) << c.function;
    }
    Fail();
    EXPECT_EQ(-1, Parsed("1 0 0 ").Set(root.Under("/volume1/docs/missing")));
    EXPECT_EQ(0u, SDK::sdk_mutex.Depth());
}
