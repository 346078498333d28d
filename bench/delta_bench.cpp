// Driver for bench/delta.sh: runs one step of the delta engine, or makes
// the benchmark's input files.
//   bench_delta signature BASIS SIG
//   bench_delta delta SIG NEWFILE DELTA
//   bench_delta patch BASIS DELTA OUT
//   bench_delta mutate OLD NEW   (about 1% of 2048-byte blocks changed,
//                                    some bytes inserted)
#include "content/delta/delta_file_reader.h"
#include "content/delta/simple_file_reader.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

int Mutate(const char* old_path, const char* new_path)
{
    std::ifstream in(old_path, std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::mt19937_64 gen(8);
    const size_t blocks = data.size() / 2048;
    for (size_t i = 0; i < blocks / 100; ++i) {
        size_t at = (gen() % blocks) * 2048 + gen() % 2048;
        for (int k = 0; k < 16 && at + k < data.size(); ++k)
            data[at + k] = static_cast<char>(gen());
    }
    std::ofstream out(new_path, std::ios::binary | std::ios::trunc);
    size_t from = 0;
    for (int i = 1; i <= 8; ++i) {  // eight insertions of 1 to 300 bytes
        size_t at = data.size() / 9 * i;
        out.write(data.data() + from, static_cast<std::streamsize>(at - from));
        std::string extra(1 + gen() % 300, 'x');
        out.write(extra.data(), static_cast<std::streamsize>(extra.size()));
        from = at;
    }
    out.write(data.data() + from, static_cast<std::streamsize>(data.size() - from));
    return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string step = argc > 1 ? argv[1] : "";
    if (step == "signature" && argc == 4) {
        SimpleFileReader reader;
        reader.SetSource(argv[2]);
        reader.EnableSignature(argv[3], 2048, 8);
        return reader.Run() == 0 ? 0 : 1;
    }
    if (step == "delta" && argc == 5) {
        SimpleFileReader reader;
        reader.SetSource(argv[3]);
        reader.EnableDelta(argv[4], argv[2]);
        return reader.Run() == 0 ? 0 : 1;
    }
    if (step == "patch" && argc == 5) {
        DeltaFileReader reader;
        reader.SetFiles(argv[3], argv[2]);
        reader.AddOutput(argv[4]);
        return reader.Run() == 0 ? 0 : 1;
    }
    if (step == "mutate" && argc == 4)
        return Mutate(argv[2], argv[3]);
    fprintf(stderr, "usage: bench_delta signature|delta|patch|mutate ...\n");
    return 2;
}
