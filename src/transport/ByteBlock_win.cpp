/*
 * Implements the pages interface with VirtualAlloc and VirtualFree, reserving and committing
 * address ranges and decommitting them in place.
 */
#include <windows.h>

#include "transport/ByteBlock.h"

namespace veltrane::pages {

size_t Size() noexcept {
    static const size_t size = [] {
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        return static_cast<size_t>(info.dwPageSize);
    }();
    return size;
}

void* Reserve(size_t n) noexcept { return VirtualAlloc(nullptr, n, MEM_RESERVE, PAGE_NOACCESS); }

bool Commit(void* base, size_t offset, size_t n) noexcept {
    return VirtualAlloc(static_cast<char*>(base) + offset, n, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void Decommit(void* base, size_t offset, size_t n) noexcept {
    VirtualFree(static_cast<char*>(base) + offset, n, MEM_DECOMMIT);
}

// MEM_RELEASE requires a size of zero and frees the whole reservation made at base, so n goes
// unused.
void Release(void* base, size_t) noexcept { VirtualFree(base, 0, MEM_RELEASE); }

}  // namespace veltrane::pages
