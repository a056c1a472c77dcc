#pragma once
// A block of bytes that grows in place, for what a reader reads and a connection reassembles.
// Its addresses are reserved at once for all the bytes it may come to hold (its room), and
// memory is committed only as it grows: growing never moves or copies what it holds, nothing is
// zero-filled by us, and what it costs (capacity()) is what is committed, which the byte
// budget charges. A block whose room is at most kHeapRoom comes from the heap whole instead:
// reserving takes system calls and, on Windows, 64 KiB of address space at least.
#include <cstddef>
#include <cstdint>

namespace veltrane {

class TByteBlock {
public:
    // Rooms up to this come from the heap.
    static constexpr size_t kHeapRoom = 64 * 1024;
    // Dropped bytes in front of a reserved block give their pages back once they reach this.
    static constexpr size_t kFrontGiveBack = 64 * 1024;

    TByteBlock() noexcept = default;
    // Room for up to `room` bytes, with `size` of them in use (their contents unspecified).
    // Throws std::bad_alloc when there is no memory or address space for it.
    explicit TByteBlock(size_t room, size_t size = 0);
    // A heap block of exactly `room` bytes whatever its room: it costs no more than it holds.
    static TByteBlock OnHeap(size_t room, size_t size = 0);
    // A heap block holding a copy of the bytes, with room for exactly them.
    static TByteBlock CopyOf(const void* data, size_t size);

    TByteBlock(TByteBlock&& other) noexcept;
    TByteBlock& operator=(TByteBlock&& other) noexcept;
    TByteBlock(const TByteBlock&) = delete;
    TByteBlock& operator=(const TByteBlock&) = delete;
    ~TByteBlock() { reset(); }

    uint8_t* data() noexcept { return data_; }
    const uint8_t* data() const noexcept { return data_; }
    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // Memory the block holds.
    size_t capacity() const noexcept { return committedTo_ - committedFrom_; }
    // Bytes it can hold without moving.
    size_t room() const noexcept { return end_ - Offset(); }
    // True when its memory was reserved and is committed as it grows.
    bool Reserved() const noexcept { return reserved_; }
    // The capacity the block will have once it holds n bytes (n <= room()).
    size_t CapacityFor(size_t n) const noexcept;
    // The capacity of a block made with this room once it holds n bytes.
    static size_t CapacityFor(size_t room, size_t n) noexcept;

    // Sets the size to n <= room(), committing what it needs; the bytes held stay where they are.
    // Throws std::bad_alloc when the system commits no more: the block is then unchanged.
    void resize(size_t n);
    // Writes into each page of the block from the first page boundary at or after `from` up to
    // size(), leaving every byte before `from` as it is. A read that fills the block then finds
    // its pages in memory: under wine, a pipe read that has to bring fresh pages in itself takes
    // far longer, and holds up the host's thread with it.
    void TouchPages(size_t from) noexcept;
    // Appends n bytes (size() + n <= room()), as resize does.
    void append(const void* bytes, size_t n);
    // Drops the first n <= size() bytes without moving the rest; a reserved block gives back the
    // pages they leave once there are kFrontGiveBack bytes of them. An emptied heap block has its
    // whole room again.
    void DropFront(size_t n) noexcept;
    // Gives back the committed memory beyond size() (whole pages; a heap block keeps its own).
    void Trim() noexcept;
    // Frees everything; the block is empty and has no room.
    void reset() noexcept;

private:
    size_t Offset() const noexcept { return static_cast<size_t>(data_ - base_); }
    void Take(TByteBlock& other) noexcept;

    uint8_t* base_ = nullptr;    // what was allocated or reserved
    uint8_t* data_ = nullptr;    // the first byte held
    size_t size_ = 0;
    size_t end_ = 0;             // the room's end, from base_
    size_t committedFrom_ = 0;   // the memory held, from base_
    size_t committedTo_ = 0;
    bool reserved_ = false;
};

// The system's pages behind reserved blocks (ByteBlock_win.cpp, ByteBlock_posix.cpp).
namespace pages {
size_t Size() noexcept;
// Reserves addresses for n bytes (a multiple of Size()), committing none; null when refused.
void* Reserve(size_t n) noexcept;
// Commits [offset, offset + n) of a reservation (multiples of Size()); false when refused.
bool Commit(void* base, size_t offset, size_t n) noexcept;
// Gives back the memory of [offset, offset + n) and keeps the addresses reserved.
void Decommit(void* base, size_t offset, size_t n) noexcept;
// Gives back the reservation of n bytes whole.
void Release(void* base, size_t n) noexcept;
}  // namespace pages

}  // namespace veltrane
