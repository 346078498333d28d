/*
 * Checks the stream encoding byte by byte, in both directions, against fixed hex and against a
 * separate implementation in a helper process. Encode and Decode run one value through a channel
 * pair inside this program, while RawExchange and the fixture talk to the helper over unix
 * sockets. Results are compared as wire bytes, as text dumps, or as hashes where the data is
 * large. Return codes matter throughout: -1 is a refusal on this side, -2 a connection that ended
 * early, and -5 malformed input. Further tests cover files carried as binaries, what the log may
 * show, and the progress counters.
 */
#include "foundation/pstream.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "foundation/logger.h"
#include "support/peer_process.h"
#include "support/scratch_root.h"
#include "wire/wire_util.h"

namespace {

std::string Sha256Hex(const std::string& bytes)
{
    // A SHA-256 digest is 32 bytes, so the buffer fits it exactly; len receives the number
    // written.
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    return ToHex(std::string(reinterpret_cast<char*>(digest), len));
}

std::string Text(const PObject& v) { return v.ToString().c_str(); }

// The bytes PStream::Send puts on the wire for value (rc must be 0).
std::string Encode(const PObject& value, int* rc_out = nullptr)
{
    // The peer end is read after Send has returned, so this suits values that the socket can hold.
    // Larger payloads go through a helper process that reads while we write.
    ChannelPair pair;
    PStream stream;
    int rc = stream.Send(pair.channel, value);
    if (rc_out)
        *rc_out = rc;
    return pair.ReadPeer(20);
}

// Reads bytes with PStream::Recv into target (which may hold a value).
int Decode(const std::string& bytes, PObject& target, const ustring& receive_dir = "")
{
    ChannelPair pair;
    // A writer thread, so that inputs larger than the socket buffer work.
    std::thread writer([&pair, &bytes] {
        pair.WritePeer(bytes);
        // Ends the input after the last byte. Without it, Recv on a truncated value would wait for
        // more instead of seeing the end and returning -2.
        shutdown(pair.peer, SHUT_WR);
    });
    PStream stream;
    // An empty folder name means that no receive folder is set at all, the state in which a new
    // binary is refused.
    if (!receive_dir.empty())
        stream.SetReceiveDir(receive_dir);
    int rc = stream.Recv(pair.channel, target);
    pair.channel.Close();  // a writer still blocked on a refused input fails now
    writer.join();
    return rc;
}

// One conversation on a raw unix socket: write request, read to the end.
std::string RawExchange(const std::string& path, const std::string& request)
{
    // Bypasses Channel and PStream, so the bytes compared are exactly what the peer sent. If
    // connecting fails, the result is an empty string.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        SendAll(fd, request);
        char buf[65536];
        ssize_t n;
        // Runs until the peer closes. Our own sending side stays open meanwhile, so the peer has
        // to recognise the end of the value from the encoding itself.
        while ((n = read(fd, buf, sizeof buf)) > 0)
            reply.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return reply;
}

PObject List(std::initializer_list<PObject> items)
{
    PObject v;
    // Turns the null into an array before anything is added, so an empty list would give an empty
    // array and not null.
    v.MutableArray();
    for (const PObject& item : items)
        v.MutableArray().push_back(item);
    return v;
}

std::string WriteFile(const std::string& path, size_t size)
{
    std::string data(size, '\0');
    // A fixed seed and unsigned arithmetic that wraps at 32 bits give the same bytes in each run.
    // The content varies, so a lost, repeated or shifted block changes the comparison, which a
    // file of zeros could hide.
    uint32_t x = 12345;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    return data;
}

// A file that cannot be opened gives an empty string too.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One value with its encoding. The last two strings are filled in just for values that do not come
// back as they were sent, such as -1 or keys with a leading underscore.
struct Vector {
    const char* name;
    std::function<PObject()> build;
    std::string hex;        // exact wire bytes
    std::string read_back;  // ToString after a round trip ("" = same as sent)
    std::string echo_hex = "";  // the peer's encoding of what it read ("" = hex)
};

// The first byte is the type: 00 null, 01 integer, 10 string, 41 array, 42 map, and 40 closes
// either container. An integer has a width byte and then its bytes, high byte first; a string has
// a two-byte length. Thus 256 is 01 02 0100.
std::vector<Vector> Vectors()
{
    // The integers sit on both sides of each change of width. The writer uses 1, 2, 4 or 8 bytes,
    // so 65536 goes out in four although three would hold it. A string's length counts bytes, not
    // characters: the three letters of the last entry take five.
    std::vector<Vector> v = {
        {"null", [] { return PObject(); }, "0000", ""},
        {"zero", [] { return PObject(0); }, "010100", ""},
        {"255", [] { return PObject(255); }, "0101ff", ""},
        {"256", [] { return PObject(256); }, "01020100", ""},
        {"65535", [] { return PObject(65535); }, "0102ffff", ""},
        {"65536", [] { return PObject(65536); }, "010400010000", ""},
        {"2^32-1", [] { return PObject(4294967295ull); }, "0104ffffffff", ""},
        {"2^32", [] { return PObject(4294967296ull); }, "01080000000100000000", ""},
        {"2^64-1", [] { return PObject(UINT64_MAX); }, "0108ffffffffffffffff", ""},
        {"minus one", [] { return PObject(-1); }, "0108ffffffffffffffff", "18446744073709551615"},
        {"empty string", [] { return PObject(""); }, "100000", ""},
        {"empty map", [] { return PObject(PObject::MapType()); }, "4240", ""},
        {"empty array", [] { return PObject(PObject::ArrayType()); }, "4140", ""},
        {"one entry", [] { PObject m; m["a"] = "b"; return m; }, "42100001611000016240", ""},
        {"nested in key order",
         [] {
             // Entries are added in the order b, a and y, x, but the wire has a, b and x, y,
             // because the map is written in key order.
             PObject m;
             m["b"]["y"] = 1;
             m["b"]["x"] = 2;
             m["a"] = List({1, "x"});
             return m;
         },
         "42" "10000161" "41" "010101" "10000178" "40" "10000162" "42" "10000178" "010102" "10000179" "010101" "40"
         "40",
         ""},
        {"underscore keys",
         [] {
             // Sorting happens on the stored names, before the underscore is dropped. The wire
             // order can therefore differ from the order a reader gets after sorting the shortened
             // names, which is why this entry needs its own echo bytes.
             PObject m;
             m["_key"] = 1;
             m["b"] = 2;
             m["_"] = 5;
             return m;
         },
         // "_" < "_key" < "b" in byte order; each goes out without its "_".
         "42" "100000" "010105" "1000036b6579" "010101" "10000162" "010102" "40",
         "{\"\": 5, \"b\": 2, \"key\": 1}",
         // Read back as "", "key", "b", which sort as "", "b", "key".
         "42" "100000" "010105" "10000162" "010102" "1000036b6579" "010101" "40"},
        {"utf8 text", [] { return PObject("\xc3\xa9t\xc3\xa9"); }, "100005c3a974c3a9", ""},
    };
    return v;
}

// Starts both helpers anew for each test. Members are built in the order declared and destroyed in
// reverse: the scratch folder has to exist before the socket paths, and it outlives the processes
// that use them.
class PythonPeers : public ::testing::Test {
protected:
    ScratchRoot root;
    std::string inspect_path = root.Under("/tmp/inspect.sock");
    std::string echo_path = root.Under("/tmp/echo.sock");
    PeerProcess inspect{{"--socket", inspect_path, "--mode", "inspect"}};
    PeerProcess echo{{"--socket", echo_path, "--mode", "echo"}};

    // Sends value to the inspecting peer; its reply describes what arrived.
    PObject Inspect(const PObject& value)
    {
        // Opens a new connection for each value. The checks are of the EXPECT kind because gtest's
        // ASSERT macros need a function returning void; after a failure the reply may be null, and
        // the caller's comparisons then fail as well.
        Channel channel(81920);
        PObject reply;
        EXPECT_EQ(channel.Connect(inspect_path.c_str()), 0);
        PStream stream;
        EXPECT_EQ(stream.Send(channel, value), 0);
        EXPECT_EQ(stream.Recv(channel, reply), 0);
        return reply;
    }
};

}  // namespace

TEST_F(PythonPeers, VectorsInBothDirections)
{
    ASSERT_TRUE(inspect.Ready());
    ASSERT_TRUE(echo.Ready());
    for (const Vector& c : Vectors()) {
        SCOPED_TRACE(c.name);
        PObject value = c.build();
        // An empty read_back stands for a value whose dump is the same before and after the trip.
        std::string expected = c.read_back.empty() ? Text(value) : c.read_back;

        // Our writer gives the exact bytes, and the independent reader reads
        // the value we meant.
        EXPECT_EQ(ToHex(Encode(value)), c.hex);
        PObject seen = Inspect(value);
        EXPECT_EQ(std::string(seen.Get("hex").AsString().c_str()), c.hex);
        EXPECT_EQ(std::string(seen.Get("dump").AsString().c_str()), expected);

        // The independent writer gives the same bytes, and our reader reads
        // them back as the value.
        std::string from_python = RawExchange(echo_path, FromHex(c.hex));
        EXPECT_EQ(ToHex(from_python), c.echo_hex.empty() ? c.hex : c.echo_hex);
        PObject back;
        EXPECT_EQ(Decode(from_python, back), 0);
        EXPECT_EQ(Text(back), expected);
    }
}

TEST_F(PythonPeers, StringsUpToTheSixteenBitLimit)
{
    ASSERT_TRUE(inspect.Ready());
    ASSERT_TRUE(echo.Ready());
    // 255 is the last length that leaves the high length byte at zero, 256 is the first that uses
    // it, and 65535 is the largest that two bytes can express.
    for (size_t size : {size_t{1}, size_t{255}, size_t{256}, size_t{65535}}) {
        SCOPED_TRACE(size);
        std::string text(size, 'q');
        // One different character in the middle makes a misplaced piece visible; at size 1 it is
        // the whole string.
        text[size / 2] = 'm';
        PObject value(text.c_str());
        std::string wire = Encode(value);
        // The three extra bytes are the type and the two-byte length.
        ASSERT_EQ(wire.size(), size + 3);
        EXPECT_EQ(ToHex(wire.substr(0, 3)), size == 1 ? "100001" : size == 255 ? "1000ff" : size == 256 ? "100100" : "10ffff");
        PObject seen = Inspect(value);
        // Compares a digest because the hex of the longest case would take 131076 characters, more
        // than one string in the reply can carry.
        EXPECT_EQ(std::string(seen.Get("sha256").AsString().c_str()), Sha256Hex(wire));

        std::string from_python = RawExchange(echo_path, wire);
        EXPECT_TRUE(from_python == wire);
        PObject back;
        EXPECT_EQ(Decode(from_python, back), 0);
        EXPECT_TRUE(std::string(back.AsString().c_str()) == text);
    }
}

TEST_F(PythonPeers, BinaryOfSeveralMiBBothWays)
{
    ASSERT_TRUE(inspect.Ready());
    ASSERT_TRUE(echo.Ready());
    std::string src = root.Under("/tmp/payload");
    std::string data = WriteFile(src, 3 << 20);
    PObject value;
    PObject::Binary b;
    // The binary names a range of a file on disk. The content is not held in the value; Send takes
    // it from that path.
    b.path = src.c_str();
    b.length = data.size();
    value["file"] = b;
    value["name"] = "payload";

    PObject seen = Inspect(value);
    std::string dump = seen.Get("dump").AsString().c_str();
    // The peer reports size and hash of what arrived: 3 << 20 is 3145728 bytes.
    EXPECT_EQ(dump, "{\"file\": {binary: 3145728, sha256: " + Sha256Hex(data) + "}, \"name\": \"payload\"}");

    // Echoed back: stored in the receive folder under a fresh name.
    std::string inbox = root.Under("/tmp/inbox");
    ASSERT_EQ(mkdir(inbox.c_str(), 0700), 0);
    Channel channel(81920);
    ASSERT_EQ(channel.Connect(echo_path.c_str()), 0);
    PStream stream;
    ASSERT_EQ(stream.Send(channel, value), 0);
    // Has to come before Recv, since a binary without a prepared record is refused when no folder
    // is set.
    stream.SetReceiveDir(inbox.c_str());
    PObject back;
    ASSERT_EQ(stream.Recv(channel, back), 0);
    const PObject::Binary& got = back.Get("file").AsBinary();
    // rfind with start position 0 can match just at the beginning, so this tests that the path
    // lies inside the inbox.
    EXPECT_EQ(std::string(got.path.c_str()).rfind(inbox + "/", 0), 0u);
    EXPECT_EQ(got.offset, 0u);
    EXPECT_EQ(got.length, data.size());
    EXPECT_EQ(Sha256Hex(ReadFile(got.path.c_str())), Sha256Hex(data));
    struct stat st;
    ASSERT_EQ(stat(got.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(PStreamBinary, EarlyCloseLeavesTheFileCutToWhatArrived)
{
    ScratchRoot root;
    std::string src = root.Under("/tmp/payload");
    std::string data = WriteFile(src, 3 << 20);
    std::string path = root.Under("/tmp/cut.sock");
    const size_t arrived = 1 << 20;
    // The echo stops 1 MiB into the binary's bytes (9 bytes of tag and count).
    PeerProcess peer({"--socket", path, "--mode", "echo", "--cut", std::to_string(9 + arrived)});
    ASSERT_TRUE(peer.Ready());

    PObject value;
    PObject::Binary b;
    b.path = src.c_str();
    b.length = data.size();
    value = b;
    Channel channel(81920);
    ASSERT_EQ(channel.Connect(path.c_str()), 0);
    PStream stream;
    ASSERT_EQ(stream.Send(channel, value), 0);
    stream.SetReceiveDir(root.Under("/tmp").c_str());
    PObject back;
    EXPECT_EQ(stream.Recv(channel, back), -2);
    // The target is filled in even though Recv failed. Its length is the 1 MiB that arrived, not
    // the 3 MiB announced, so record and file agree.
    const PObject::Binary& got = back.AsBinary();
    ASSERT_FALSE(got.path.empty());
    EXPECT_EQ(got.length, arrived);
    std::string stored = ReadFile(got.path.c_str());
    EXPECT_EQ(stored.size(), arrived);
    EXPECT_TRUE(stored == data.substr(0, arrived));
}

TEST(PStreamBinary, PeerHangingUpDuringASendFails)
{
    ScratchRoot root;
    std::string src = root.Under("/tmp/payload");
    WriteFile(src, 3 << 20);
    std::string path = root.Under("/tmp/hangup.sock");
    // The peer leaves after 4096 bytes of a 3 MiB payload, so Send still has most of the file to
    // write and must report -2. Writing to a closed socket also raises SIGPIPE unless that is
    // suppressed, which would end the test program.
    PeerProcess peer({"--socket", path, "--mode", "hangup", "--hangup-after", "4096"});
    ASSERT_TRUE(peer.Ready());
    PObject value;
    PObject::Binary b;
    b.path = src.c_str();
    b.length = 3 << 20;
    value["f"] = b;
    Channel channel(81920);
    ASSERT_EQ(channel.Connect(path.c_str()), 0);
    PStream stream;
    EXPECT_EQ(stream.Send(channel, value), -2);
}

TEST(PStreamBinary, ReceivedOnlyIntoAFolderTheCallerSet)
{
    ScratchRoot root;
    // Type 30 is a binary: an eight-byte count, here 3, and then the bytes "abc".
    std::string wire = FromHex("30" "0000000000000003" "616263");
    PObject target;
    EXPECT_EQ(Decode(wire, target), -1);  // no receive folder: refused

    // A record the caller prepared is written at its offset, not truncated.
    std::string prepared = root.Under("/tmp/prepared");
    std::ofstream(prepared) << "0123456789";
    PObject::Binary record;
    record.path = prepared.c_str();
    // Three bytes written at offset 2 replace "234", and the tail "56789" stays.
    record.offset = 2;
    target = record;
    EXPECT_EQ(Decode(wire, target), 0);
    EXPECT_EQ(ReadFile(prepared), "01abc56789");
    // After the read, the record covers the file from its start to the end of the new bytes:
    // offset 0, length 2 + 3 = 5. The starting offset is not kept.
    EXPECT_EQ(target.AsBinary().offset, 0u);
    EXPECT_EQ(target.AsBinary().length, 5u);

    // A symlink is never followed.
    std::string link = root.Under("/tmp/link");
    ASSERT_EQ(symlink(prepared.c_str(), link.c_str()), 0);
    record.path = link.c_str();
    record.offset = 0;
    target = record;
    EXPECT_EQ(Decode(wire, target), -1);
    EXPECT_EQ(ReadFile(prepared), "01abc56789");

    // An empty binary still makes its (empty) file.
    PObject empty;
    // A count of 0 brings no content, but the record still receives a path in the given folder.
    EXPECT_EQ(Decode(FromHex("30" "0000000000000000"), empty, root.Under("/tmp").c_str()), 0);
    EXPECT_EQ(ReadFile(empty.AsBinary().path.c_str()), "");
}

TEST(PStreamSend, RefusedValuesWriteNothing)
{
    ScratchRoot root;
    // One byte more than a two-byte length can express.
    PObject too_long(std::string(65536, 'x').c_str());
    PObject collide;
    // "_a" would go out as "a", so the reader would get two entries of the same name.
    collide["_a"] = 1;
    collide["a"] = 2;
    PObject long_key;
    long_key[ustring(std::string(65536, 'k'))] = 1;
    PObject missing_file;
    // This entry is fine and comes first in key order. That nothing is written shows the whole
    // value is checked before its first byte leaves.
    missing_file["first"] = "goes nowhere";
    PObject::Binary b;
    b.path = root.Under("/tmp/none").c_str();
    b.length = 1;
    missing_file["second"] = b;
    PObject short_file;
    std::string small = root.Under("/tmp/small");
    std::ofstream(small) << "abc";
    b.path = small.c_str();
    // The file has 3 bytes and the range ends at 1 + 3 = 4, one past its end.
    b.offset = 1;
    b.length = 3;
    short_file = b;
    PObject deep;
    PObject* cursor = &deep;
    // Each step turns the null under the cursor into a map and moves to its new entry. After 257
    // steps there are 257 maps around one null, one more than the deepest input Recv accepts.
    for (int i = 0; i < 257; ++i)
        cursor = &(*cursor)["d"];

    struct Case { const char* name; const PObject* value; };
    const Case cases[] = {{"string of 65536", &too_long},   {"colliding keys", &collide},
                          {"key of 65536", &long_key},      {"missing file", &missing_file},
                          {"range past the end", &short_file}, {"257 levels", &deep}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int rc = 0;
        // Both halves matter: the code tells the caller, and the empty output means the connection
        // has not been left in the middle of a value.
        EXPECT_EQ(Encode(*c.value, &rc), "");
        EXPECT_EQ(rc, -1);
    }
}

TEST(PStreamRecv, ProtocolErrorsAreRefused)
{
    // 41 opens an array and 40 closes it, so this is 256 arrays inside one another, the deepest
    // nesting accepted. The next string adds one level.
    std::string deep_ok = std::string(256, '\x41') + std::string(256, '\x40');
    std::string too_deep = std::string(257, '\x41') + std::string(257, '\x40');
    std::string bomb = std::string(1000000, '\x41');  // would overflow the stack unchecked
    struct Case { const char* name; std::string bytes; int rc; };
    // Bytes that break the format give -5; input that follows the format but stops too soon gives
    // -2. The depth cases are well formed, yet count as format errors once past the limit.
    const Case cases[] = {
        {"bad null", FromHex("0001"), -5},
        {"top-level end marker", FromHex("40"), -5},
        {"unknown tag", FromHex("02"), -5},
        {"integer key", FromHex("4201010140"), -5},
        {"end marker as map value", FromHex("421000016140"), -5},
        {"integer wider than 8", FromHex("0109" "000000000000000001"), -5},
        {"257 levels", too_deep, -5},
        {"deep bomb", bomb, -5},
        {"256 levels", deep_ok, 0},
        {"truncated string", FromHex("100005616263"), -2},
        {"empty input", "", -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PObject target;
        EXPECT_EQ(Decode(c.bytes, target), c.rc);
    }
}

TEST(PStreamRecv, ReadsIntoWhatTheTargetHolds)
{
    // Recv does not clear its target: the received 5 is added behind the 7 already there.
    PObject array = List({7});
    EXPECT_EQ(Decode(FromHex("41" "010105" "40"), array), 0);
    EXPECT_EQ(Text(array), "[7, 5]");

    PObject map;
    map["x"] = 1;
    map["y"] = 2;
    // The message holds y and a. The existing y becomes 9, a is added as null, and x, which is not
    // mentioned, keeps its value.
    EXPECT_EQ(Decode(FromHex("42" "10000179" "010109" "10000161" "0000" "40"), map), 0);
    EXPECT_EQ(Text(map), "{\"a\": null, \"x\": 1, \"y\": 9}");

    PObject text;
    // Five bytes are announced and consumed, but the stored text ends at the NUL, leaving "ab".
    EXPECT_EQ(Decode(FromHex("100005" "6162006364"), text), 0);
    EXPECT_EQ(Text(text), "\"ab\"");

    PObject zero_width;
    // Width 0 is accepted and means the value 0, with no bytes following.
    EXPECT_EQ(Decode(FromHex("0100"), zero_width), 0);
    EXPECT_TRUE(zero_width.IsInteger());
    EXPECT_EQ(zero_width.AsUInt64(), 0u);

    PObject three = PObject(5);
    // The reader takes any width up to 8, including ones our writer does not produce. The bytes 01
    // 02 03 give 0x010203, which is 66051.
    EXPECT_EQ(Decode(FromHex("0103010203"), three), 0);
    EXPECT_EQ(three.AsUInt64(), 0x010203u);
}

// A key twice in one map, as a peer whose writer drops the "_" of "_a"
// beside "a" sends it: the later copy is read into the entry of the first.
namespace {

struct KeyTwice {
    const char* name;
    std::string hex;
    std::string read;  // ToString of what is read
};

// Shows the rule by type: integers, strings and nulls replace, maps merge, arrays append, and a
// change of type discards the old value. In the merge case {"x": 1, "y": 1} followed by {"y": 2}
// leaves x at 1 and y at 2.
std::vector<KeyTwice> KeyTwiceCases()
{
    return {
        {"integer replaced", "42" "10000161" "010101" "10000161" "010102" "40", "{\"a\": 2}"},
        {"maps merged", "42" "10000161" "42" "10000178" "010101" "10000179" "010101" "40"
                        "10000161" "42" "10000179" "010102" "40" "40",
         "{\"a\": {\"x\": 1, \"y\": 2}}"},
        {"arrays appended", "42" "10000161" "41" "010101" "40" "10000161" "41" "010102" "40" "40",
         "{\"a\": [1, 2]}"},
        {"array replaced by a string", "42" "10000161" "41" "010101" "40" "10000161" "100001" "73" "40",
         "{\"a\": \"s\"}"},
        {"string replaced by null", "42" "10000161" "100001" "73" "10000161" "0000" "40", "{\"a\": null}"},
        {"in a map in a list", "41" "42" "10000161" "0000" "10000162" "010101" "10000161" "010103" "40" "40",
         "[{\"a\": 3, \"b\": 1}]"},
    };
}

}  // namespace

TEST(PStreamRecv, AKeyTwiceIsReadIntoTheEntryOfItsFirstCopy)
{
    for (const KeyTwice& c : KeyTwiceCases()) {
        SCOPED_TRACE(c.name);
        PObject target;
        EXPECT_EQ(Decode(FromHex(c.hex), target), 0);
        EXPECT_EQ(Text(target), c.read);
    }
    // Keys are compared after the cut at a NUL.
    PObject cut;
    // The two keys are "a", NUL, "x" and "a", NUL, "y". They differ on the wire, but both become
    // "a", so the second value replaces the first.
    EXPECT_EQ(Decode(FromHex("42" "1000036100" "78" "010101" "1000036100" "79" "010102" "40"), cut), 0);
    EXPECT_EQ(Text(cut), "{\"a\": 2}");

    // A later binary is stored over the first one's file and names its own bytes.
    ScratchRoot root;
    const std::string folder = root.Under("/tmp/received");
    std::filesystem::create_directories(folder);
    PObject binary;
    // First "abc" and then "xy" arrive for the same key. The second is written over the start of
    // the first one's file without shortening it, so the file reads "xyc" while the record has
    // length 2.
    EXPECT_EQ(Decode(FromHex("42" "10000161" "30" "0000000000000003" "616263"
                             "10000161" "30" "0000000000000002" "7879" "40"),
                     binary, folder.c_str()),
              0);
    const PObject::Binary& record = binary.Get("a").AsBinary();
    EXPECT_EQ(record.offset, 0u);
    EXPECT_EQ(record.length, 2u);
    EXPECT_EQ(ReadFile(record.path.c_str()), "xyc");
    auto files = std::filesystem::directory_iterator(folder);
    EXPECT_EQ(std::distance(begin(files), end(files)), 1) << "one file for the key";
}

// The independent reader reads a key twice the same way.
TEST_F(PythonPeers, AKeyTwiceIsReadAlikeByBothReaders)
{
    ASSERT_TRUE(echo.Ready());
    for (const KeyTwice& c : KeyTwiceCases()) {
        SCOPED_TRACE(c.name);
        PObject ours;
        ASSERT_EQ(Decode(FromHex(c.hex), ours), 0);
        // Compares encodings of what each reader built. Equal bytes mean that both merged,
        // appended or replaced in the same way.
        EXPECT_EQ(ToHex(RawExchange(echo_path, FromHex(c.hex))), ToHex(Encode(ours)));
    }
}

// A relayed value: a received key that starts with "_" is kept, loses the
// "_" when sent on and then sorts elsewhere; the entries stay the same.
TEST(PStreamRecv, AReceivedUnderscoreKeyLosesItWhenSentOn)
{
    PObject received;
    // 5f62 is "_b". It sorts before "a", as 5f is less than 61, and so it stays first when the
    // value is sent on.
    ASSERT_EQ(Decode(FromHex("42" "1000025f62" "010101" "10000161" "010102" "40"), received), 0);
    EXPECT_EQ(Text(received), "{\"_b\": 1, \"a\": 2}");
    std::string relayed = Encode(received);
    EXPECT_EQ(ToHex(relayed), "42" "10000162" "010101" "10000161" "010102" "40");
    PObject again;
    ASSERT_EQ(Decode(relayed, again), 0);
    EXPECT_EQ(Text(again), "{\"a\": 2, \"b\": 1}");
    // The relayed bytes have b before a, which the reader accepts, as it does not demand sorted
    // keys. Encoding once more puts them in order.
    EXPECT_EQ(ToHex(Encode(again)), "42" "10000161" "010102" "10000162" "010101" "40");
}

TEST(PStreamLog, TracesHideShareKeysAndErrorsNameTheKeyPath)
{
    ScratchRoot root;
    // Set up before the first Encode, so that the traces checked below are captured.
    LogCapture log(root, "stream");
    ASSERT_TRUE(log.Ok());

    PObject reply;
    reply["ack"] = 0;
    reply["key"] = "0aff00c0ffee";
    reply["_key"];  // collides with "key" once "_" is dropped
    int rc = 0;
    Encode(reply, &rc);
    // The refusal itself is logged, so this also checks that the message about the collision does
    // not quote the value of "key".
    EXPECT_EQ(rc, -1);
    reply.Clear();
    reply["ack"] = 0;
    reply["key"] = "0aff00c0ffee";
    reply["share"]["path"] = "/volume1/s";
    // The value under "key" is a map here. Hiding has to cover everything below that key, not just
    // a plain string, so 424242 must not appear either.
    reply["share"]["key"]["inner"] = 424242;
    EXPECT_EQ(ToHex(Encode(reply)).empty(), false);
    PObject back;
    EXPECT_EQ(Decode(Encode(reply), back), 0);
    EXPECT_EQ(Text(back), Text(reply));

    PObject broken;
    // Opens "share", then "path" inside it, and then gives the unknown type 02. The error has to
    // name the place as share.path.
    EXPECT_EQ(Decode(FromHex("42" "1000057368617265" "42" "10000470617468" "02"), broken), -5);

    std::string text = log.Text();
    EXPECT_EQ(text.find("0aff00c0ffee"), std::string::npos) << text;
    EXPECT_EQ(text.find("424242"), std::string::npos) << text;
    EXPECT_NE(text.find("\"/volume1/s\""), std::string::npos) << text;
    EXPECT_NE(text.find("<hidden>"), std::string::npos);
    EXPECT_NE(text.find("Error stack: share.path\n"), std::string::npos) << text;
    EXPECT_NE(text.find("map keys collide"), std::string::npos) << text;
}

// Session ids let a client in: like a share's key, their values stay out
// of the trace in both directions, at any depth (the client list of the
// service task carries one per element). Other values are traced.
TEST(PStreamLog, TracesHideEverySecretKey)
{
    // "_session_id" tests both forms of a name: the sender holds it with the underscore, the
    // receiver gets it without, and both sides write to the log.
    const char* const secret_keys[] = {"key", "session_id", "_session_id", "client_session_id", "sess_id"};
    for (const char* secret_key : secret_keys) {
        // A new folder and log for each key, so a "<hidden>" left by an earlier key cannot satisfy
        // the check for this one.
        ScratchRoot root;
        LogCapture log(root, "stream");
        ASSERT_TRUE(log.Ok());
        PObject message;
        message["action"] = 4;
        // The value at the top and the one in the list share the prefix 5e55104, so a single
        // search of the log covers both depths.
        message[secret_key] = "5e55104c0ffee";
        PObject client;
        client[secret_key] = "5e55104d0ffee";
        client["client_ip"] = "10.0.0.7";
        message["client_enum"].MutableArray().push_back(client);
        PObject back;
        ASSERT_EQ(Decode(Encode(message), back), 0) << secret_key;
        // Hiding applies to the log alone; the value itself has to arrive intact.
        EXPECT_EQ(Text(back).find("5e55104d0ffee") != std::string::npos, true) << secret_key;

        const std::string text = log.Text();
        EXPECT_EQ(text.find("5e55104"), std::string::npos) << secret_key << "\n" << text;
        EXPECT_NE(text.find("\"10.0.0.7\""), std::string::npos) << secret_key << "\n" << text;
        EXPECT_NE(text.find("<hidden>"), std::string::npos) << secret_key;
    }
}

TEST(PStreamProgress, ReportsTheKeyPathAndBytes)
{
    PStream stream;
    ustring path;
    // Starting at 1 makes the zeros below meaningful: GetProgress has to write them.
    uint64_t done = 1, total = 1;
    stream.GetProgress(path, done, total);
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(total, 0u);
    int major = 0, minor = 9, patch = 9;
    PStream::GetVersion(major, minor, patch);
    // Packs three numbers into one comparison: version 1, 0, 0 gives 100, and the starting values
    // of 9 would show up if left unwritten.
    EXPECT_EQ(major * 100 + minor * 10 + patch, 100);

    PStream::FileTransferProgressReporter reporter(&stream);
    reporter.SetTotal(10);
    // Report takes the bytes moved since the last call and adds them up, so 4 and 3 give 7.
    reporter.Report(4);
    reporter.Report(3);
    stream.GetProgress(path, done, total);
    EXPECT_EQ(done, 7u);
    EXPECT_EQ(total, 10u);
    EXPECT_EQ(reporter.GetBytes(), 7u);
    // The stream keeps the last counts until it is reset, even when a transfer stopped short of
    // its total as here.
    stream.Reset();
    stream.GetProgress(path, done, total);
    EXPECT_EQ(done, 0u);
}
