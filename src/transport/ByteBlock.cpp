/*
 * A byte buffer backed either by one heap block of fixed room or, for larger rooms, by a page
 * reservation whose pages are committed as the held bytes grow. Bytes are added at the back by
 * resize and append and consumed at the front by DropFront, which advances data_ past them. For a
 * reserved block, committedFrom_ and committedTo_ bound the committed pages as offsets from base_;
 * DropFront and Trim decommit whole pages outside the held bytes. Moves hand over every field and
 * leave the source empty, and reset frees by kind.
 */
#include "transport/ByteBlock.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace veltrane {

namespace {

size_t PagesUpTo(size_t n) noexcept {
    const size_t page = pages::Size();
    // Rounds n up to a whole number of pages: with 4096-byte pages, 5000 gives 8192.
    return (n + page - 1) / page * page;
}

// Rounds down instead: 5000 gives 4096.
size_t PagesBelow(size_t n) noexcept { return n / pages::Size() * pages::Size(); }

}  // namespace

TByteBlock::TByteBlock(size_t room, size_t size) {
    // Small rooms are allocated whole on the heap, with no page bookkeeping.
    if (room <= kHeapRoom) {
        *this = OnHeap(room, size);
        return;
    }
    if (size > room) throw std::bad_alloc();
    const size_t reserved = PagesUpTo(room);
    if (reserved < room) throw std::bad_alloc();  // the rounding overflowed
    // Only address space is reserved here; resize commits the pages that size reaches.
    base_ = data_ = static_cast<uint8_t*>(pages::Reserve(reserved));
    if (!base_) throw std::bad_alloc();
    reserved_ = true;
    end_ = reserved;
    resize(size);  // a reservation that cannot commit goes with the destructor
}

TByteBlock TByteBlock::OnHeap(size_t room, size_t size) {
    if (size > room) throw std::bad_alloc();
    TByteBlock b;
    // A zero room allocates nothing and yields an empty block.
    if (room == 0) return b;
    b.base_ = b.data_ = static_cast<uint8_t*>(::operator new(room));
    // A heap block counts as fully committed, so resize never commits for it.
    b.end_ = b.committedTo_ = room;
    b.size_ = size;
    return b;
}

TByteBlock TByteBlock::CopyOf(const void* data, size_t size) {
    TByteBlock b = OnHeap(size, size);
    if (size > 0) std::memcpy(b.data_, data, size);
    return b;
}

void TByteBlock::Take(TByteBlock& other) noexcept {
    base_ = std::exchange(other.base_, nullptr);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    end_ = std::exchange(other.end_, 0);
    committedFrom_ = std::exchange(other.committedFrom_, 0);
    committedTo_ = std::exchange(other.committedTo_, 0);
    reserved_ = std::exchange(other.reserved_, false);
}

TByteBlock::TByteBlock(TByteBlock&& other) noexcept { Take(other); }

TByteBlock& TByteBlock::operator=(TByteBlock&& other) noexcept {
    // Without this check, a self-move would free the storage and then take the nulls reset left.
    if (this != &other) {
        reset();
        Take(other);
    }
    return *this;
}

size_t TByteBlock::CapacityFor(size_t room, size_t n) noexcept { return room <= kHeapRoom ? room : PagesUpTo(n); }

size_t TByteBlock::CapacityFor(size_t n) const noexcept {
    if (!reserved_) return capacity();
    const size_t to = Offset() + n;
    // Growth inside the committed pages keeps the capacity; past them it becomes the committed
    // span from committedFrom_ to the page end of Offset() + n.
    return to <= committedTo_ ? capacity() : PagesUpTo(to) - committedFrom_;
}

void TByteBlock::resize(size_t n) {
    if (n > room()) throw std::bad_alloc();
    const size_t to = Offset() + n;
    if (to > committedTo_) {  // only a reserved block commits as it grows
        const size_t upTo = PagesUpTo(to);
        // Only the new pages are committed; on failure size_ is unchanged.
        if (!pages::Commit(base_, committedTo_, upTo - committedTo_)) throw std::bad_alloc();
        committedTo_ = upTo;
    }
    size_ = n;
}

void TByteBlock::TouchPages(size_t from) noexcept {
    const size_t page = pages::Size();
    const size_t start = PagesUpTo(Offset() + std::min(from, size_));
    // Writes a zero byte at each page start inside the held bytes, beginning at the first boundary
    // at or after from.
    for (size_t at = start; at < Offset() + size_; at += page) base_[at] = 0;
}

void TByteBlock::append(const void* bytes, size_t n) {
    // Checked before resize, so size_ + n cannot overflow.
    if (n > room() - size_) throw std::bad_alloc();
    const size_t at = size_;
    resize(at + n);
    if (n > 0) std::memcpy(data_ + at, bytes, n);
}

void TByteBlock::DropFront(size_t n) noexcept {
    if (n > size_) n = size_;
    data_ += n;
    size_ -= n;
    if (!reserved_) {
        if (size_ == 0) data_ = base_;  // empty again: its whole room is free
        return;
    }
    const size_t below = PagesBelow(Offset());  // never past committedTo_: the bytes held lie below it
    // Front pages are decommitted only once at least kFrontGiveBack bytes of them have gathered,
    // not on every small drop.
    if (below >= committedFrom_ + kFrontGiveBack) {
        pages::Decommit(base_, committedFrom_, below - committedFrom_);
        committedFrom_ = below;
    }
}

void TByteBlock::Trim() noexcept {
    if (!reserved_) return;
    const size_t keep = PagesUpTo(Offset() + size_);  // never below committedFrom_, which is below Offset()
    if (keep < committedTo_) {
        pages::Decommit(base_, keep, committedTo_ - keep);
        committedTo_ = keep;
    }
}

void TByteBlock::reset() noexcept {
    if (base_) {
        if (reserved_)
            pages::Release(base_, end_);
        else
            ::operator delete(base_);
    }
    base_ = data_ = nullptr;
    size_ = end_ = committedFrom_ = committedTo_ = 0;
    reserved_ = false;
}

}  // namespace veltrane
