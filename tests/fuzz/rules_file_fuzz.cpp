// The name-filter rules-file reader (blacklist_read) on arbitrary text.
// Properties: no accepted item is empty; what it accepts, our writer puts
// out as text that the reader accepts again, and writing what was read back
// gives the same bytes; a refused file leaves the rule set empty; no
// allocation beyond a fixed bound.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/blacklist_file.h"
#include "foundation/blacklist_rules.h"
#include "fuzz/fuzz_support.h"

namespace {

// A rules file is a few KiB; larger inputs only repeat lines.
constexpr size_t kMaxInput = 64 * 1024;
// Lines, strings and lists grow with the input only.
constexpr size_t kAllocationBound = 1 << 20;

// Reads text into an initialised rule set: the reader's result.
int Read(const std::string& text, blacklist_rules* rules)
{
    blacklist_init(rules);
    FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    FUZZ_CHECK(in, "the text can be opened as a stream");
    int rc = blacklist_read(rules, in);
    fclose(in);
    return rc;
}

std::string Written(const blacklist_rules* rules)
{
    char* buffer = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&buffer, &length);
    FUZZ_CHECK(out && blacklist_write(rules, out) == 0, "the writer writes");
    fclose(out);
    std::string text(buffer, length);
    free(buffer);
    return text;
}

bool HasEmptyItem(const blacklist_rules& r)
{
    const blacklist_list* lists[] = {&r.common.black_name,   &r.common.black_prefix,    &r.common.black_suffix,
                                     &r.common.black_dir_prefix, &r.file.black_prefix,  &r.file.black_suffix,
                                     &r.file.black_glob,     &r.file.black_ext,         &r.file.black_name,
                                     &r.directory.black_name, &r.directory.black_prefix, &r.directory.black_suffix,
                                     &r.ea.black_ea_name};
    for (const blacklist_list* list : lists)
        for (uint32_t i = 0; i < list->count; ++i)
            if (!list->items[i][0])
                return true;
    for (const char* s : {r.common.black_char, r.file.black_char, r.directory.black_char})
        if (s && !s[0])
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > kMaxInput)
        return -1;
    const std::string text(reinterpret_cast<const char*>(data), size);
    blacklist_rules rules;
    int rc;
    {
        fuzz::AllocationWatch watch;
        rc = Read(text, &rules);
        FUZZ_CHECK(watch.Largest() <= kAllocationBound, "no allocation beyond the bound");
    }
    if (rc != 0) {
        blacklist_rules empty;
        blacklist_init(&empty);
        blacklist_free(&empty);
        FUZZ_CHECK(Written(&rules) == Written(&empty), "a refused file leaves the rule set empty");
        return 0;
    }
    FUZZ_CHECK(!HasEmptyItem(rules), "no accepted item or string is empty");

    const std::string first = Written(&rules);
    blacklist_rules again;
    FUZZ_CHECK(Read(first, &again) == 0, "what the writer puts out reads back");
    FUZZ_CHECK(Written(&again) == first, "written again it gives the same text");
    blacklist_free(&again);
    blacklist_free(&rules);
    return 0;
}
