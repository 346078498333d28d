// The AppleDouble reader (AppleDoubleConverter::ReadAppleDouble) on
// arbitrary files. Properties: what it accepts holds no more bytes than the
// file, and no single allocation goes beyond a fixed bound whatever sizes
// the file states; written out by our writer and read again it gives the
// same metadata; a refused file leaves the output as it was.
#include <cstdint>
#include <string>
#include <string_view>

#include "content/mac/apple_double_converter.h"
#include "fuzz/fuzz_support.h"

namespace {

// Larger files only repeat what small ones show and slow the run.
constexpr size_t kMaxInput = 64 * 1024;
// The reader allocates by sizes the file states only after bounding them
// by the file: values and forks up to the input size, the entry table up
// to one record per 12 bytes of input, stdio buffers. Far below what a
// lying 32-bit size would ask for.
constexpr size_t kAllocationBound = 1 << 20;
// namelen counts the NUL: longer names cannot be written back.
constexpr size_t kMaxWritableName = 254;

fuzz::ScratchDir& Scratch()
{
    static fuzz::ScratchDir dir;
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return -1;
    const std::string input = Scratch().Under("input.ad");
    const std::string output = Scratch().Under("output.ad");
    fuzz::WriteFile(input, std::string_view(reinterpret_cast<const char*>(data), size));

    AppleDoubleConverter converter;
    MacMetadata meta;
    meta.SetAttribute("sentinel", ByteBuffer());
    const MacMetadata before = meta;
    int rc;
    {
        fuzz::AllocationWatch watch;
        rc = converter.ReadAppleDouble(input, meta);
        FUZZ_CHECK(watch.Largest() <= kAllocationBound, "no allocation beyond the bound, whatever the file states");
    }
    if (rc != 0) {
        FUZZ_CHECK(meta == before, "a refused file leaves the output as it was");
        return 0;
    }

    size_t held = meta.ResourceFork().Size();
    for (const ExtendedAttribute& attribute : meta.Attributes())
        held += attribute.value.Size() + attribute.name.size();
    FUZZ_CHECK(held <= size, "what is read is held by the file");

    MacMetadata expected = meta;
    expected.ClearAttributes();
    for (const ExtendedAttribute& attribute : meta.Attributes())
        if (attribute.name.size() <= kMaxWritableName)
            expected.Attributes().push_back(attribute);
    FUZZ_CHECK(converter.WriteAppleDouble(output, meta) == 0, "accepted metadata can be written");
    MacMetadata again;
    FUZZ_CHECK(converter.ReadAppleDouble(output, again) == 0, "our own file reads back");
    FUZZ_CHECK(again == expected, "written and read again, the metadata are the same");
    return 0;
}
