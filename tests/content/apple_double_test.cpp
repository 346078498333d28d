// The AppleDouble converter against outside judges: files we write are
// read by the Python peer and by exiftool; files the peer builds are read
// by us, also when their fields lie about sizes and places.
#include "content/mac/apple_double_converter.h"

#include <gtest/gtest.h>

#include "apple_double_peer.h"
#include "content_test_files.h"
#include "support/scratch_root.h"

namespace {

// The length comes from the string, not from a NUL, so binary values such as "\0\n\xff" arrive
// whole.
ByteBuffer Bytes(const std::string& text)
{
    ByteBuffer b;
    b.Assign(text);
    return b;
}

// Eight bytes of text, padded with zeros to the 32 bytes a Finder Info record takes. The nonzero
// byte after the text shows that more than the text is carried over.
std::string FinderInfoText()
{
    std::string fi = "TEXTttxt";
    fi.resize(32, '\0');
    fi[8] = '\x01';
    return fi;
}

// Empty finder_info leaves the record zeroed; otherwise it must have the full 32 bytes, because
// Set refuses shorter data. Attributes keep the order given, which later comparisons by index
// depend on.
MacMetadata Metadata(const std::string& finder_info, std::vector<std::pair<std::string, std::string>> attrs,
                     const std::string& fork)
{
    MacMetadata m;
    if (!finder_info.empty())
        m.FinderInfo().Set(finder_info.data(), finder_info.size());
    for (auto& [name, value] : attrs)
        m.SetAttribute(name, Bytes(value));
    m.ResourceFork().Assign(fork);
    return m;
}

// Turns a record into the peer's build instructions, and also into the expected side when the
// peer's reading is compared. Bytes travel as hex because JSON text cannot hold arbitrary ones.
Json::Value Spec(const MacMetadata& m)
{
    Json::Value spec;
    spec["finder_info"] = ToHex(std::string(m.FinderInfo().Data(), m.FinderInfo().Data() + 32));
    // Set explicitly so that a record without attributes yields an empty array rather than null.
    spec["attrs"] = Json::arrayValue;
    for (const ExtendedAttribute& a : m.Attributes()) {
        Json::Value pair(Json::arrayValue);
        pair.append(a.name);
        pair.append(ToHex(a.value.Text()));
        spec["attrs"].append(pair);
    }
    spec["fork"] = ToHex(m.ResourceFork().Text());
    return spec;
}

// Each test gets a fresh root and a fresh converter. The converter keeps the header and entries of
// its last run, which tests inspect through Header() and Entries(), so look at them before the
// next call.
class AppleDouble : public testing::Test {
protected:
    std::string P(const std::string& name) const { return root_.Under("/tmp/" + name); }

    ScratchRoot root_;
    AppleDoubleConverter converter_;
};

// A file_size of 0 means that no layout numbers are fixed for the case and only the contents are
// compared.
struct LayoutCase {
    const char* what;
    MacMetadata meta;
    uint32_t finder_info_length;  // entry 0
    uint32_t fork_offset;         // entry 1
    uint32_t file_size;
};

// The layouts the format table fixes, judged by the peer and by exiftool.
TEST_F(AppleDouble, WrittenFilesReadTheSameToPeerAndExifTool)
{
    const std::string fork(300, '\x7e');
    // The fixed header is 26 bytes plus two 12-byte entries, so Finder Info starts at 50 and its
    // 32 bytes end at 82. With one attribute the block grows to 143, which makes entry 0 143 - 50
    // = 93 bytes long and moves the fork to 143. A fork of 300 bytes without attributes ends at 82
    // + 300 = 382.
    const LayoutCase cases[] = {
        {"nothing", MacMetadata(), 32, 82, 82},
        {"one attribute", Metadata("", {{"user.a", "xyz"}}, ""), 93, 143, 143},
        {"fork only", Metadata(FinderInfoText(), {}, fork), 32, 82, 382},
        {"everything",
         Metadata(FinderInfoText(), {{"user.empty", ""}, {"com.apple.FinderInfo2", std::string("\0\xff\x01", 3)}},
                  fork),
         0, 0, 0},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = P("out.ad");
        ASSERT_EQ(converter_.WriteAppleDouble(path, c.meta), 0);
        Json::Value seen = PeerParse(path);
        ASSERT_FALSE(seen.isNull());
        EXPECT_EQ(seen["magic"].asUInt(), 0x00051607u);
        EXPECT_EQ(seen["version"].asUInt(), 0x00020000u);
        EXPECT_EQ(seen["filler"].asString(), "Mac OS X        ");
        EXPECT_EQ(seen["num_entries"].asUInt(), 2u);
        EXPECT_EQ(seen["entries"][0][0].asUInt(), 9u);
        EXPECT_EQ(seen["entries"][0][1].asUInt(), 50u);
        EXPECT_EQ(seen["entries"][1][0].asUInt(), 2u);
        if (c.file_size) {
            EXPECT_EQ(seen["entries"][0][2].asUInt(), c.finder_info_length);
            EXPECT_EQ(seen["entries"][1][1].asUInt(), c.fork_offset);
            EXPECT_EQ(seen["size"].asUInt(), c.file_size);
        }
        Json::Value expected = Spec(c.meta);
        EXPECT_EQ(seen["finder_info"], expected["finder_info"]);
        EXPECT_EQ(seen["fork"], expected["fork"]);
        // ASSERT rather than EXPECT, since the loop below indexes both lists by the same number.
        ASSERT_EQ(seen["attrs"].size(), c.meta.AttributeCount());
        for (Json::ArrayIndex i = 0; i < seen["attrs"].size(); ++i) {
            EXPECT_EQ(seen["attrs"][i]["name"], expected["attrs"][i][0]);
            EXPECT_EQ(seen["attrs"][i]["value"], expected["attrs"][i][1]);
        }

        // exiftool: the two entries and every attribute, where the peer
        // found them.
        std::vector<ExifEntry> wanted = {{"0x0009", seen["entries"][0][2].asInt(), 50}};
        // ExifToolEntries reports offset -1 for an item without bytes, so empty values and an
        // empty fork must be expected that way and not at the peer's offset.
        for (const Json::Value& a : seen["attrs"])
            wanted.push_back({a["name"].asString(), a["length"].asInt(), a["length"].asInt() ? a["offset"].asInt() : -1});
        const long fork_length = seen["entries"][1][2].asInt();
        wanted.push_back({"0x0002", fork_length, fork_length ? seen["entries"][1][1].asInt() : -1});
        EXPECT_EQ(ExifToolEntries(path), wanted);
        std::string warnings = ExifToolWarnings(path);
        // Without attributes the file holds no ATTR block, and exiftool's complaint about that is
        // accepted. With attributes any warning fails the test.
        EXPECT_TRUE(warnings.empty() || (c.meta.Attributes().empty() && warnings == "Invalid ATTR header\n")) << warnings;
    }
}

// Name length counts the NUL: "user.a" gives 7. An entry is 11 fixed bytes plus the name, 18 here,
// rounded up to a multiple of four, 20. Entries start at 120, so the value lies at 140 and the
// block ends at 143.
TEST_F(AppleDouble, OneAttributeFollowsTheTable)
{
    ASSERT_EQ(converter_.WriteAppleDouble(P("a.ad"), Metadata("", {{"user.a", "xyz"}}, "")), 0);
    Json::Value seen = PeerParse(P("a.ad"));
    EXPECT_EQ(seen["attrs"][0]["namelen"].asUInt(), 7u);
    EXPECT_EQ(seen["attrs"][0]["offset"].asUInt(), 140u);
    EXPECT_EQ(seen["attr_header"]["data_start"].asUInt(), 140u);
    EXPECT_EQ(seen["attr_header"]["total_size"].asUInt(), 143u);
    EXPECT_EQ(seen["attr_header"]["magic"].asString(), "ATTR");
    ASSERT_EQ(converter_.Entries().size(), 1u);
    EXPECT_EQ(AttrEntrySize(converter_.Entries()[0].namelen), 20u);
}

// The near misses show how exact the filter is: "com.apple.system.Security" goes but
// "com.apple.systemx" stays, and "com.apple.acl.text" goes but "com.apple.acl.text2" stays.
TEST_F(AppleDouble, FilterLeavesSystemAttributesOutBothWays)
{
    const std::vector<std::pair<std::string, std::string>> attrs = {
        {"com.apple.quarantine", "q"},    {"com.apple.system.Security", "s"}, {"com.apple.systemx", "x"},
        {"com.apple.acl.text", "acl"},    {"com.apple.acl.text2", "t"},
    };
    ASSERT_EQ(converter_.WriteAppleDouble(P("w.ad"), Metadata("", attrs, "")), 0);
    Json::Value seen = PeerParse(P("w.ad"));
    ASSERT_EQ(seen["attrs"].size(), 2u);
    EXPECT_EQ(seen["attrs"][0]["name"].asString(), "com.apple.systemx");
    EXPECT_EQ(seen["attrs"][1]["name"].asString(), "com.apple.acl.text2");

    // The peer does not filter, so this file really holds all five attributes and the reader has
    // to drop three.
    ASSERT_TRUE(PeerBuild(Spec(Metadata("", attrs, "")), P("r.ad")));
    MacMetadata read;
    ASSERT_EQ(converter_.ReadAppleDouble(P("r.ad"), read), 0);
    ASSERT_EQ(read.AttributeCount(), 2u);
    EXPECT_EQ(read.Attributes()[0].name, "com.apple.systemx");
    EXPECT_EQ(read.Attributes()[1].name, "com.apple.acl.text2");

    converter_.SetFilter(nullptr);  // keeps everything
    ASSERT_EQ(converter_.ReadAppleDouble(P("r.ad"), read), 0);
    EXPECT_EQ(read.AttributeCount(), 5u);
}

// The last case has a 70000-byte value, more than a 16-bit length could express, and a
// 127-character name.
TEST_F(AppleDouble, PeerFilesReadBack)
{
    const std::string fork = std::string("\0\0\1\0", 4) + std::string(1000, 'r');
    const MacMetadata cases[] = {
        MacMetadata(),
        Metadata(FinderInfoText(), {}, ""),
        Metadata("", {}, fork),
        Metadata(FinderInfoText(), {{"user.a", "xyz"}, {"user.zero", ""}, {"user.bin", std::string("\0\n\xff", 3)}},
                 fork),
        Metadata("", {{std::string(127, 'n'), std::string(70000, 'v')}}, ""),
    };
    for (const MacMetadata& m : cases) {
        // Cut to 300 characters because the large value alone is 140000 hex digits.
        SCOPED_TRACE(Spec(m).toStyledString().substr(0, 300));
        ASSERT_TRUE(PeerBuild(Spec(m), P("p.ad")));
        // Filled beforehand to show that a full read replaces the old attributes and fork instead
        // of adding to them.
        MacMetadata read = Metadata("", {{"stale", "x"}}, "stale");
        ASSERT_EQ(converter_.ReadAppleDouble(P("p.ad"), read), 0);
        EXPECT_EQ(read.FinderInfo(), m.FinderInfo());
        EXPECT_EQ(read.ResourceFork(), m.ResourceFork());
        EXPECT_TRUE(read.Attributes() == m.Attributes());

        // The partial readers take only their part.
        MacMetadata part = Metadata("", {{"kept", "k"}}, "");
        // Reading the fork brings Finder Info along but leaves the attributes alone, so "kept"
        // survives.
        ASSERT_EQ(converter_.ReadResourceFork(P("p.ad"), part), 0);
        EXPECT_EQ(part.ResourceFork(), m.ResourceFork());
        EXPECT_EQ(part.FinderInfo(), m.FinderInfo());
        EXPECT_EQ(part.Attributes()[0].name, "kept");
        ExtendedAttributeList attrs;
        ASSERT_EQ(converter_.ReadEAStream(P("p.ad"), attrs), 0);
        EXPECT_TRUE(attrs == m.Attributes());
        EXPECT_EQ(IsValidAppleDoubleHeader(converter_.Header()), true);
    }
}

// The name length is one byte and includes the NUL. A name of 254 characters gives 255 and fits;
// one more gives 256 and does not. A name with a NUL inside could not be read back whole. Such
// attributes are skipped and the write still succeeds.
TEST_F(AppleDouble, WrittenFilesReadBackAndUnfitNamesAreLeftOut)
{
    const std::string longest(254, 'l');
    MacMetadata m = Metadata(FinderInfoText(),
                             {{"user.bin", std::string("\0\x01\x02", 3)},
                              {longest, "fits"},
                              {longest + "x", "too long"},
                              {std::string("nul\0inside", 10), "cut"}},
                             std::string(5000, 'f'));
    ASSERT_EQ(converter_.WriteAppleDouble(P("rt.ad"), m), 0);
    MacMetadata read;
    ASSERT_EQ(converter_.ReadAppleDouble(P("rt.ad"), read), 0);
    // The unfit names are taken out of the source before comparing, so equality shows that nothing
    // else was lost. The calls below then work with the two attributes that remain.
    m.RemoveAttribute(longest + "x");
    m.RemoveAttribute(std::string("nul\0inside", 10));
    EXPECT_TRUE(read == m);

    // A file written for the fork alone carries a different filler and no attributes. The peer
    // reports hex, so 5000 bytes appear as 10000 characters.
    ASSERT_EQ(converter_.WriteResourceFork(P("rf.ad"), m), 0);
    Json::Value seen = PeerParse(P("rf.ad"));
    EXPECT_EQ(seen["filler"].asString(), "KESTROVA        ");
    EXPECT_EQ(seen["attrs"].size(), 0u);
    EXPECT_EQ(seen["fork"].asString().size(), 10000u);
    ASSERT_EQ(converter_.WriteEAStream(P("ea.ad"), m.Attributes()), 0);
    seen = PeerParse(P("ea.ad"));
    EXPECT_EQ(seen["filler"].asString(), "Mac OS X        ");
    EXPECT_EQ(seen["finder_info"].asString(), std::string(64, '0'));
    EXPECT_EQ(seen["fork"].asString(), "");
    EXPECT_EQ(seen["attrs"].size(), 2u);

    // On Linux /dev/full opens normally and fails on writing, while the other path fails on
    // opening. Both have to come back as -1.
    EXPECT_EQ(converter_.WriteAppleDouble("/dev/full", m), -1);
    EXPECT_EQ(converter_.WriteAppleDouble(P("no/dir/x.ad"), m), -1);
}

// The patches are applied by the peer to a file it has built correctly, so each case differs from
// a sound file only in the named bytes.
struct Hostile {
    const char* what;
    std::vector<std::pair<int, std::string>> patch;  // offset, hex bytes
    int expected;
};

// Header field offsets: entry 0 length 34, entry 1 offset 42 and length 46,
// num_attrs 118; the first attribute entry at 120 (offset, length, flags,
// namelen 130, name 131), the second at 140 (offset 140, length 144).
TEST_F(AppleDouble, LyingFieldsAreBoundedByTheFile)
{
    // Two attributes ("user.a" = "xyz", "user.b" = "pq") and a 16-byte fork:
    // entries at 120 and 140, values at 160 and 163, fork at 165.
    const MacMetadata base = Metadata(FinderInfoText(), {{"user.a", "xyz"}, {"user.b", "pq"}}, std::string(16, 'F'));
    // The sound file is 181 bytes long. Offset 0x80 is 128, inside the entry table from 120 to
    // 160. Offset 0xa1 is 161, inside the first value, and a fork at 0xa4, 164, would share the
    // last byte of "pq". A count of three would take the values at 160 for another entry. Lies
    // about attributes or overlaps are refused, but a fork that runs out of the file is merely
    // shortened.
    const Hostile cases[] = {
        {"sound", {}, 0},
        {"finder info entry past the end", {{34, "7ffffff0"}}, -1},
        {"absurd attribute count", {{118, "ffff"}}, -1},
        {"count one too many", {{118, "0003"}}, -1},
        {"value past the end", {{120, "00001000"}}, -1},
        {"value inside the entry table", {{120, "00000080"}}, -1},
        {"value length far past the end", {{124, "7fffffff"}}, -1},
        {"values overlap", {{140, "000000a1"}}, -1},
        {"name length runs past the block", {{150, "ff"}}, -1},
        {"fork inside the header", {{42, "00000040"}}, -1},
        {"fork overlapping the attribute block", {{42, "000000a4"}}, -1},
        {"fork longer than the file", {{46, "ffffffff"}}, 0},
        {"fork beyond the end", {{42, "00100000"}}, 0},
        {"name without its NUL", {{137, "58"}}, 0},
        {"header cut short", {}, -1},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.what);
        Json::Value spec = Spec(base);
        spec["patch"] = Json::arrayValue;
        for (auto& [offset, hex] : c.patch) {
            Json::Value p(Json::arrayValue);
            p.append(offset);
            p.append(hex);
            spec["patch"].append(p);
        }
        ASSERT_TRUE(PeerBuild(spec, P("h.ad")));
        if (std::string(c.what) == "header cut short") {
            // One byte less than the 82 that the header and Finder Info need.
            ASSERT_EQ(truncate(P("h.ad").c_str(), 81), 0);
        }
        MacMetadata read = Metadata("", {{"before", "b"}}, "");
        // A refused file must leave the caller's record as it was, so nothing may be stored before
        // all checks have passed.
        const MacMetadata untouched = read;
        ASSERT_EQ(converter_.ReadAppleDouble(P("h.ad"), read), c.expected);
        if (c.expected != 0) {
            EXPECT_TRUE(read == untouched);
            continue;
        }
        EXPECT_EQ(read.FinderInfo(), base.FinderInfo());
        ASSERT_EQ(read.AttributeCount(), 2u);
        EXPECT_EQ(read.Attributes()[1].value.Text(), "pq");
        const std::string what = c.what;
        // A fork starting past the end has no bytes to give. One that claims 0xffffffff bytes from
        // offset 165 yields just the 16 that are there.
        if (what == "fork beyond the end")
            EXPECT_TRUE(read.ResourceFork().Empty());
        else
            EXPECT_EQ(read.ResourceFork(), base.ResourceFork());  // what the file holds, no more
        // The name runs from 131 to 136 with its NUL at 137. Once that byte is "X", the stored
        // length of 7 has to end the name, giving "user.aX" and not a run into the next entry.
        EXPECT_EQ(read.Attributes()[0].name, what == "name without its NUL" ? "user.aX" : "user.a");
    }
}

// A length of 0x20 covers Finder Info alone. The attribute block is still in the file but outside
// the entry, so it is ignored without an error.
TEST_F(AppleDouble, FinderInfoEntryOf32BytesReadsNoAttributes)
{
    Json::Value spec = Spec(Metadata(FinderInfoText(), {{"user.a", "xyz"}}, ""));
    Json::Value patch(Json::arrayValue);
    patch.append(34);
    patch.append("00000020");
    // Appending to the absent "patch" member turns it from null into an array.
    spec["patch"].append(patch);
    ASSERT_TRUE(PeerBuild(spec, P("f.ad")));
    MacMetadata read;
    ASSERT_EQ(converter_.ReadAppleDouble(P("f.ad"), read), 0);
    EXPECT_EQ(read.AttributeCount(), 0u);
    EXPECT_EQ(read.FinderInfo(), Metadata(FinderInfoText(), {}, "").FinderInfo());
}

// The reader accepts each of these files, and the validators, run afterwards on what the converter
// kept, tell which field is off. Each patch upsets exactly one validator.
TEST_F(AppleDouble, ValidatorsJudgeFieldsTheReaderDoesNot)
{
    struct Case {
        const char* what;
        int offset;
        const char* hex;
        bool header_valid;
        bool attr_valid;
        bool name_valid;
    };
    // There is only one attribute because the next entry is found through the name length; with a
    // second one, the changed length would misplace it.
    const Case cases[] = {
        {"sound", 0, "", true, true, true},
        {"magic", 0, "00051600", false, true, true},
        {"version", 4, "00010000", false, true, true},
        {"entry count", 24, "0003", false, true, true},
        {"entry 0 type", 26, "00000002", false, true, true},
        {"ATTR magic", 84, "41545453", true, false, true},
        {"name length 1", 130, "01", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json::Value spec = Spec(Metadata("", {{"user.a", "xyz"}}, ""));
        // The sound case has empty hex and is built without a patch.
        if (*c.hex) {
            Json::Value patch(Json::arrayValue);
            patch.append(c.offset);
            patch.append(c.hex);
            spec["patch"].append(patch);
        }
        ASSERT_TRUE(PeerBuild(spec, P("v.ad")));
        MacMetadata read;
        ASSERT_EQ(converter_.ReadAppleDouble(P("v.ad"), read), 0);
        EXPECT_EQ(IsValidAppleDoubleHeader(converter_.Header()), c.header_valid);
        EXPECT_EQ(IsValidAttrHeader(converter_.Header()), c.attr_valid);
        EXPECT_EQ(IsValidAttrNameLength(converter_.Entries()[0]), c.name_valid);
    }
}

TEST(MacMetadataRecord, AttributesAndFinderInfo)
{
    MacMetadata m;
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_GE(m.ResourceFork().Capacity(), 1024u);
    // Data of the wrong size is refused and the record stays zero, not partly filled.
    EXPECT_FALSE(m.FinderInfo().Set("short", 5));
    EXPECT_TRUE(m.FinderInfo().IsZero());
    m.SetAttribute("a", Bytes("1"));
    m.SetAttribute("b", Bytes("2"));
    // Setting an existing name replaces its value in place: the count stays 2 and "a" stays first.
    m.SetAttribute("a", Bytes("3"));
    ASSERT_EQ(m.AttributeCount(), 2u);
    EXPECT_EQ(m.Attributes()[0].value.Text(), "3");
    // Names are case-sensitive, so "A" removes nothing.
    m.RemoveAttribute("A");
    EXPECT_EQ(m.AttributeCount(), 2u);
    m.RemoveAttribute("a");
    EXPECT_EQ(m.Attributes()[0].name, "b");
    m.ClearAttributes();
    EXPECT_TRUE(m.IsEmpty());
    // A fork alone makes the record non-empty, and clearing it is enough to make it empty again.
    m.ResourceFork().Assign(std::string(2000, 'x'));
    EXPECT_FALSE(m.IsEmpty());
    m.ClearResourceFork();
    EXPECT_TRUE(m.IsEmpty());
}

}  // namespace
