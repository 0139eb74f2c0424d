/*
 * Trims a large buffer to the whole pages inside it and advises only those, ignoring madvise's
 * result.
 */
#include "HugePages.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace brc {

void adviseHugePages(const void* data, std::size_t size)
{
    if (data == nullptr || size < hugePageWorthwhile)
        return;
    static const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<std::uintptr_t>(data);
    // madvise rejects an unaligned start, so it rounds up: with 4096-byte pages, 5000 becomes
    // 8192. The mask needs a power-of-two page size.
    const std::uintptr_t first = (from + page - 1) & ~(page - 1);
    const std::uintptr_t last = (from + size) & ~(page - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

} // namespace brc
