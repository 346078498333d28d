// What the fuzz harnesses share: the property check, quiet logs, an
// independent UTF-8 judge and a scratch folder.
#pragma once

#include <sanitizer/allocator_interface.h>
#include <sanitizer/common_interface_defs.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "foundation/logger.h"

// A property every accepted input must keep. A broken one aborts, so
// libFuzzer saves the input as a crash artifact; the message goes to the
// sanitizer's report stream, which stays open under -close_fd_mask.
#define FUZZ_CHECK(condition, what)                                                         \
    do {                                                                                    \
        if (!(condition)) {                                                                 \
            __sanitizer_report_error_summary("fuzz property broken: " what " (" #condition ")"); \
            std::abort();                                                                   \
        }                                                                                   \
    } while (0)

namespace fuzz {

// Our Logger writes nowhere: error lines for refused inputs are expected by
// the thousand and would only slow the run.
inline void QuietLogs()
{
    static FILE* sink = std::fopen("/dev/null", "w");
    Logger::log_fp = sink;
    Logger::log_type = 3;
}

// Well-formed UTF-8 by the Unicode standard's table of byte sequences (no
// overlong forms, no surrogates, nothing above U+10FFFF). Written apart
// from the code under test on purpose, so it can judge it.
inline bool IsUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        size_t n;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            n = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 2;
            lo = b == 0xE0 ? 0xA0 : 0x80;
            hi = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 3;
            lo = b == 0xF0 ? 0x90 : 0x80;
            hi = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (text.size() - i <= n)
            return false;
        for (size_t k = 1; k <= n; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF))
                return false;
        }
        i += n + 1;
    }
    return true;
}

inline void WriteFile(const std::string& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The whole file; empty when it cannot be read.
inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The largest single allocation made while a watch is alive (one watch at a
// time), for harnesses whose reader must never allocate by a size read from
// its input beyond what the input can hold:
//
//   fuzz::AllocationWatch watch;
//   reader.Read(...);
//   FUZZ_CHECK(watch.Largest() <= kBound, "...");
class AllocationWatch {
public:
    AllocationWatch()
    {
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
        (void)installed;
        Peak().store(0);
        Watching().store(true);
    }
    ~AllocationWatch() { Watching().store(false); }
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;

    size_t Largest() const { return Peak().load(); }

private:
    static std::atomic<bool>& Watching()
    {
        static std::atomic<bool> on{false};
        return on;
    }
    static std::atomic<size_t>& Peak()
    {
        static std::atomic<size_t> largest{0};
        return largest;
    }
    static void OnMalloc(const volatile void*, size_t size)
    {
        if (!Watching().load(std::memory_order_relaxed))
            return;
        size_t seen = Peak().load(std::memory_order_relaxed);
        while (size > seen && !Peak().compare_exchange_weak(seen, size)) {
        }
    }
    static void OnFree(const volatile void*) {}
};

// A private folder for files an input needs, removed when the harness ends
// normally (a crash leaves it for a look).
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tw-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string Under(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace fuzz
