// The delta reader (DeltaFileReader) with its reverse patch, on an arbitrary
// basis and delta. Input: the basis length (2 bytes, big-endian), the basis,
// then the delta. Properties: the run gives 0, -2 or -5; after 0 the reverse
// patch, applied to what was produced, rebuilds the basis exactly.
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "content/delta/delta_file_reader.h"
#include "fuzz/delta_input.h"
#include "fuzz/fuzz_support.h"

namespace {

fuzz::ScratchDir& Scratch()
{
    static fuzz::ScratchDir dir;
    return dir;
}

int Apply(const std::string& delta, const std::string& basis, const std::string& out, const std::string& reverse)
{
    DeltaFileReader reader;
    reader.SetFiles(delta, basis);
    reader.AddOutput(out);
    if (!reverse.empty())
        reader.SetReversePatchPath(reverse);
    return reader.Run();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLogs();
    Scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view basis, delta;
    if (!fuzz::SplitDeltaInput(std::string_view(reinterpret_cast<const char*>(data), size), basis, delta))
        return -1;
    const fuzz::ScratchDir& dir = Scratch();
    fuzz::WriteFile(dir.Under("basis"), basis);
    fuzz::WriteFile(dir.Under("delta"), delta);
    unlink(dir.Under("reverse").c_str());
    int rc = Apply(dir.Under("delta"), dir.Under("basis"), dir.Under("out"), dir.Under("reverse"));
    FUZZ_CHECK(rc == 0 || rc == -2 || rc == -5, "a delta is applied or refused as unreadable or invalid");
    if (rc == 0) {
        FUZZ_CHECK(Apply(dir.Under("reverse"), dir.Under("out"), dir.Under("back"), "") == 0,
                   "the reverse patch applies to what was produced");
        FUZZ_CHECK(fuzz::ReadFile(dir.Under("back")) == basis, "the reverse patch rebuilds the basis");
    }
    return 0;
}
