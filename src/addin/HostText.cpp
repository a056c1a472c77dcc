#include "addin/HostText.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace veltrane {

void* HostAllocUninitialised(IMemoryManager mm, uint32_t size) {
    void* block = nullptr;
    if (mm == nullptr) {
        // malloc(0) may answer null; ask for one byte so an empty block is still a block.
        block = std::malloc(size == 0 ? 1 : size);
    } else {
        const bool ok = mm->Data->AllocMem(mm, &block, size);
        if (!ok && block != nullptr) {
            // The host said no but wrote a pointer: it is not ours to use or free.
            block = nullptr;
        }
    }
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void* HostAlloc(IMemoryManager mm, uint32_t size) {
    void* block = HostAllocUninitialised(mm, size);
    if (size != 0) std::memset(block, 0, size);
    return block;
}

void HostFree(IMemoryManager mm, void*& block) noexcept {
    if (block == nullptr) return;
    if (mm == nullptr) {
        std::free(block);
    } else {
        void* local = block;
        mm->Data->FreeMem(mm, &local);
    }
    block = nullptr;
}

std::u16string TextFromHost(const char16_t* p) {
    if (p == nullptr) return {};
    return std::u16string(p);  // up to the first zero code unit
}

void PutHostText(IMemoryManager mm, std::u16string_view s, char16_t*& p) {
    if (p == nullptr) {
        // (length + 1) code units must fit the host's 32-bit size.
        if (s.size() >= std::numeric_limits<uint32_t>::max() / sizeof(char16_t)) throw std::bad_alloc();
        const auto bytes = static_cast<uint32_t>((s.size() + 1) * sizeof(char16_t));
        // Every code unit is written below, the terminator too: no zero-fill first.
        auto* block = static_cast<char16_t*>(HostAllocUninitialised(mm, bytes));
        block[s.size()] = u'\0';
        p = block;
    }
    if (!s.empty()) std::memcpy(p, s.data(), s.size() * sizeof(char16_t));
}

void FreeHostBuffer(IMemoryManager mm, char16_t*& p) noexcept {
    void* block = p;
    HostFree(mm, block);
    p = nullptr;
}

}  // namespace veltrane
