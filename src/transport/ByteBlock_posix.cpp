/*
 * Implements the pages interface with anonymous mappings: a reservation is an inaccessible
 * mapping, Commit makes a range readable and writable, and Decommit maps fresh inaccessible pages
 * over it.
 */
#include <sys/mman.h>
#include <unistd.h>

#include "transport/ByteBlock.h"

namespace veltrane::pages {

size_t Size() noexcept {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

void* Reserve(size_t n) noexcept {
    // MAP_NORESERVE keeps the system from setting aside swap for addresses that may never be
    // committed.
    void* p = mmap(nullptr, n, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool Commit(void* base, size_t offset, size_t n) noexcept {
    return mprotect(static_cast<char*>(base) + offset, n, PROT_READ | PROT_WRITE) == 0;
}

void Decommit(void* base, size_t offset, size_t n) noexcept {
    char* at = static_cast<char*>(base) + offset;
    // Fresh pages in place of the old ones, inaccessible again until committed.
    mmap(at, n, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
}

void Release(void* base, size_t n) noexcept { munmap(base, n); }

}  // namespace veltrane::pages
