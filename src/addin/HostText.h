#pragma once
// Memory and text that cross the boundary. Everything the host receives is allocated through its
// memory manager; until the host has given one (setMemManager), the library's own heap stands in.
// A block is always released by the allocator that made it.
#include <cstdint>
#include <string>
#include <string_view>

#include "addin/HostTables.h"

namespace veltrane {

// Allocates size bytes, zero-filled, through the host (or the library's heap when mm is null).
// Throws std::bad_alloc when the allocator gives nothing, so no caller ever writes through null.
void* HostAlloc(IMemoryManager mm, uint32_t size);
// Releases a block from HostAlloc with the same mm and clears the pointer; null is ignored.
void HostFree(IMemoryManager mm, void*& block) noexcept;

// The text up to its first zero code unit; a null pointer gives the empty text.
std::u16string TextFromHost(const char16_t* p);

// Allocates size bytes through the host (or the library's heap) for a caller that writes every
// byte itself: nothing is zero-filled. Throws std::bad_alloc as HostAlloc does.
void* HostAllocUninitialised(IMemoryManager mm, uint32_t size);

// Copies s into host memory at p. When p is null, a block of (length + 1) code units is
// allocated first and the copy is zero-terminated; a caller passing its own p must have room.
void PutHostText(IMemoryManager mm, std::u16string_view s, char16_t*& p);
// Releases a text from PutHostText and clears p.
void FreeHostBuffer(IMemoryManager mm, char16_t*& p) noexcept;

// A zero-terminated copy of a text in host memory, lent to the host for the length of one call
// and released when the owner goes away.
class HostTextCopy {
public:
    HostTextCopy(IMemoryManager mm, std::u16string_view s) : mm_(mm) { PutHostText(mm_, s, p_); }
    ~HostTextCopy() { FreeHostBuffer(mm_, p_); }
    HostTextCopy(const HostTextCopy&) = delete;
    HostTextCopy& operator=(const HostTextCopy&) = delete;

    char16_t* get() const noexcept { return p_; }

private:
    IMemoryManager mm_;
    char16_t* p_ = nullptr;
};

}  // namespace veltrane
