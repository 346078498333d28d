// Seeds for delta_reader_fuzz: versions of a small basis with the kinds of
// change a sync sees, each as a delta made by our own encoder against the
// basis's signature.
// Usage: delta_reader_seeds FOLDER
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "content/delta/simple_file_reader.h"
#include "fuzz/delta_input.h"
#include "fuzz/fuzz_support.h"

namespace {

// Small blocks, so that a basis of a few KiB already yields copies.
constexpr uint32_t kBlockLength = 64;
constexpr uint32_t kStrongLength = 8;

std::string RandomText(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(gen());
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    fuzz::QuietLogs();
    const std::string dir = argv[1];
    fuzz::ScratchDir scratch;
    const std::string basis = RandomText(3000, 1);
    fuzz::WriteFile(scratch.Under("basis"), basis);
    SimpleFileReader signer;
    signer.SetSource(scratch.Under("basis"));
    signer.EnableSignature(scratch.Under("sig"), kBlockLength, kStrongLength);
    if (signer.Run() != 0)
        return 1;

    const std::vector<std::pair<std::string, std::string>> versions = {
        {"unchanged", basis},
        {"byte_changed", basis.substr(0, 1500) + "X" + basis.substr(1501)},
        {"inserted", basis.substr(0, 700) + RandomText(90, 2) + basis.substr(700)},
        {"removed", basis.substr(0, 1000) + basis.substr(1333)},
        {"moved", basis.substr(2000) + basis.substr(0, 2000)},
        {"repeated", basis.substr(0, 256) + basis.substr(0, 256) + basis.substr(64, 64)},
        {"emptied", ""},
        {"all_new", RandomText(500, 3)},
    };
    for (const auto& [name, version] : versions) {
        fuzz::WriteFile(scratch.Under("new"), version);
        SimpleFileReader encoder;
        encoder.SetSource(scratch.Under("new"));
        encoder.EnableDelta(scratch.Under("delta"), scratch.Under("sig"));
        if (encoder.Run() != 0)
            return 1;
        fuzz::WriteFile(dir + "/" + name, fuzz::JoinDeltaInput(basis, fuzz::ReadFile(scratch.Under("delta"))));
    }
    return 0;
}
