#include "content/delta/page_region.h"

#include <sys/mman.h>

namespace {

// The huge page size of x86-64 and arm64 with 4 KiB base pages.
constexpr size_t kHugePage = 2 << 20;

}  // namespace

PageRegion::PageRegion(size_t n)
{
    const size_t size = (n + kHugePage - 1) / kHugePage * kHugePage;
    // One huge page more than needed, so an aligned start can be cut out.
    const size_t mapped = size + kHugePage;
    void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return;
    const uintptr_t start = reinterpret_cast<uintptr_t>(base);
    const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start)
        munmap(base, aligned - start);
    if (const size_t tail = start + mapped - (aligned + size); tail > 0)
        munmap(reinterpret_cast<void*>(aligned + size), tail);
    data_ = reinterpret_cast<uint8_t*>(aligned);
    size_ = size;
    // Advice only: without it (or without huge pages) ordinary pages serve.
    madvise(data_, size_, MADV_HUGEPAGE);
}

PageRegion::~PageRegion()
{
    if (data_)
        munmap(data_, size_);
}
