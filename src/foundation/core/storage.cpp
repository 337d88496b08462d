/*
 * Refuses a size of count times bytes_each that overflows std::size_t or exceeds physical memory,
 * which is taken as sysconf's page count times page size.
 */
#include <kolt/foundation/core/storage.hpp>

#include <unistd.h>

namespace kolt {

bool storage_within_memory(std::size_t count, std::size_t bytes_each) {
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(count, bytes_each, &bytes)) return false;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return true;  // unknown: only the size check
    std::size_t physical = 0;
    // Physical memory too large for std::size_t cannot be exceeded by bytes, so the size passes.
    if (__builtin_mul_overflow(static_cast<std::size_t>(pages), static_cast<std::size_t>(page_size), &physical))
        return true;
    return bytes <= physical;
}

}  // namespace kolt
