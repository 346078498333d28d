// Seeds for apple_double_fuzz: AppleDouble files of each shape, written by
// our own writer. Usage: apple_double_seeds FOLDER
#include <string>

#include "content/mac/apple_double_converter.h"
#include "fuzz/fuzz_support.h"

namespace {

ByteBuffer Bytes(const std::string& text)
{
    ByteBuffer b;
    b.Assign(text);
    return b;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    fuzz::QuietLogs();
    const std::string dir = argv[1];
    AppleDoubleConverter converter;
    std::string finder_info = "TEXTttxt";
    // Pads the eight characters with 24 NULs to 32 bytes, the fixed size of Finder info in an
    // AppleDouble file.
    finder_info.resize(32, '\0');

    MacMetadata empty;
    MacMetadata finder_only;
    finder_only.FinderInfo().Set(finder_info.data(), finder_info.size());
    MacMetadata attributes;
    attributes.SetAttribute("user.a", Bytes("xyz"));
    attributes.SetAttribute("user.empty", ByteBuffer());
    // The explicit length keeps the embedded NUL: 8 characters, the NUL and one more byte make 10,
    // where a plain literal would stop at 8.
    attributes.SetAttribute("com.apple.metadata:kMDItemWhereFroms", Bytes(std::string("bplist00\0\x01", 10)));
    // Copied before the Finder info and fork are set, so attributes.ad holds attributes alone.
    MacMetadata everything = attributes;
    everything.FinderInfo().Set(finder_info.data(), finder_info.size());
    // The fork is 4 + 60 = 64 bytes; without the count, the leading NUL would end the first part
    // at once.
    everything.ResourceFork().Assign(std::string("\0\0\x01\0", 4) + std::string(60, 'r'));

    int failures = 0;
    // Each failed write adds one and the rest still run, so one failure costs only its own seed
    // but makes the exit status 1.
    failures += converter.WriteAppleDouble(dir + "/empty.ad", empty) != 0;
    failures += converter.WriteAppleDouble(dir + "/finder_info.ad", finder_only) != 0;
    failures += converter.WriteAppleDouble(dir + "/attributes.ad", attributes) != 0;
    failures += converter.WriteAppleDouble(dir + "/everything.ad", everything) != 0;
    failures += converter.WriteResourceFork(dir + "/resource_sidecar.ad", everything) != 0;
    failures += converter.WriteEAStream(dir + "/ea_sidecar.ad", everything.Attributes()) != 0;
    return failures ? 1 : 0;
}
