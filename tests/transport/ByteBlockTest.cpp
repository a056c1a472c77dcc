// The block that readers and reassembly hold bytes in: it grows without moving what it holds,
// and what it reports as capacity is the memory it holds, which the byte budget charges.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <numeric>
#include <vector>

#include "transport/ByteBlock.h"

namespace veltrane {
namespace {

// KiB and MiB are byte counts; the capacity checks below treat sizes such as 64 * KiB and 100 *
// KiB as whole numbers of pages, which holds when the page size divides them (for example 4 KiB
// pages).
constexpr size_t KiB = 1024;
constexpr size_t MiB = 1024 * KiB;

// Pattern fills n bytes counting up from `from` and wraps past 255 because the value is a uint8_t,
// so Pattern(3, 254) gives 254, 255, 0; neighbouring bytes differ, so any shifted or moved copy
// fails a memcmp.
std::vector<uint8_t> Pattern(size_t n, uint8_t from = 1) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

// Holds compares the sizes first, so the memcmp never reads past the end of a block that holds
// fewer bytes.
bool Holds(const TByteBlock& b, const std::vector<uint8_t>& bytes) {
    return b.size() == bytes.size() && std::memcmp(b.data(), bytes.data(), bytes.size()) == 0;
}

TEST(ByteBlock, ReservedBlockGrowsInPlaceAndHoldsOnlyWhatItCommitted) {
    const size_t page = pages::Size();
    // The first argument is the room the block may grow to, and the second is what it commits at
    // once; the block is reserved and charges only the 64 KiB it committed, not the 4 MiB.
    TByteBlock b(4 * MiB, 64 * KiB);
    ASSERT_TRUE(b.Reserved());
    EXPECT_EQ(b.capacity(), 64 * KiB);
    const auto first = Pattern(64 * KiB);
    std::memcpy(b.data(), first.data(), first.size());
    const uint8_t* at = b.data();

    // Growing commits whole pages up to the new size: 1 MiB + 1 bytes needs one page past 1 MiB,
    // so with 4 KiB pages the capacity is 1,048,576 + 4,096 = 1,052,672.
    b.resize(1 * MiB + 1);  // a message larger than the first piece
    EXPECT_EQ(b.data(), at) << "growing moved the bytes";
    EXPECT_EQ(0, std::memcmp(b.data(), first.data(), first.size()));
    EXPECT_EQ(b.capacity(), 1 * MiB + page) << "committed in whole pages, no more";
    // CapacityFor(room, size) gives the same figure that resize commits, so a caller can learn the
    // charge for a size without growing the block.
    EXPECT_EQ(b.capacity(), TByteBlock::CapacityFor(4 * MiB, 1 * MiB + 1));
    // The byte at offset 1 MiB is the last of the 1 MiB + 1 bytes; this write would fault if
    // rounding up had left that page uncommitted.
    b.data()[1 * MiB] = 7;  // the last byte is writable

    b.resize(100 * KiB);
    // Only after Trim is the capacity expected to drop to the size; the block stays at the same
    // address and keeps its first 64 KiB.
    b.Trim();
    EXPECT_EQ(b.capacity(), 100 * KiB) << "trimming gives back the pages beyond the size";
    EXPECT_EQ(b.data(), at);
    EXPECT_EQ(0, std::memcmp(b.data(), first.data(), first.size()));
}

// The reader touches the pages it grew by before reading into them: what it read before must
// stay as it is, wherever that ends within a page.
TEST(ByteBlock, TouchingPagesKeepsEveryByteBeforeWhereItStarts) {
    const size_t page = pages::Size();
    const auto bytes = Pattern(256 * KiB);
    // The starting points sit just before, on and just after the first page boundary, inside the
    // data and at its very end, so a partly written page is checked at every position.
    for (const size_t from : {size_t{0}, page - 1, page, page + 1, 64 * KiB, bytes.size()}) {
        SCOPED_TRACE(from);
        TByteBlock b(4 * MiB);
        b.append(bytes.data(), bytes.size());
        b.TouchPages(from);
        EXPECT_EQ(0, std::memcmp(b.data(), bytes.data(), from));
        EXPECT_EQ(b.size(), bytes.size());
    }
}

TEST(ByteBlock, SmallRoomComesFromTheHeapWhole) {
    // Rooms up to and including kHeapRoom are not reserved; their capacity is exactly the room,
    // with no rounding to pages, and CapacityFor called with the room alone agrees.
    for (const size_t room : {size_t{1}, 100 * size_t{1}, TByteBlock::kHeapRoom}) {
        SCOPED_TRACE(room);
        TByteBlock b(room);
        EXPECT_FALSE(b.Reserved());
        EXPECT_EQ(b.capacity(), room);
        EXPECT_EQ(b.CapacityFor(room), room);
    }
    const auto bytes = Pattern(300);
    // CopyOf allocates exactly the bytes it copies, so capacity and room both equal 300.
    const TByteBlock copy = TByteBlock::CopyOf(bytes.data(), bytes.size());
    EXPECT_TRUE(Holds(copy, bytes));
    EXPECT_EQ(copy.capacity(), bytes.size());
    EXPECT_EQ(copy.room(), bytes.size());
    // OnHeap makes an unreserved block even for a size as large as 1 MiB + 3 and charges exactly
    // that size.
    const TByteBlock exact = TByteBlock::OnHeap(1 * MiB + 3);
    EXPECT_FALSE(exact.Reserved());
    EXPECT_EQ(exact.capacity(), 1 * MiB + 3) << "an exact block costs what it holds, not whole pages";
}

TEST(ByteBlock, DroppedFrontGivesItsPagesBackWithoutMovingTheRest) {
    const size_t page = pages::Size();
    const auto bytes = Pattern(1 * MiB);
    TByteBlock b(2 * MiB);
    b.append(bytes.data(), bytes.size());
    const uint8_t* at = b.data();

    // A front drop shorter than kFrontGiveBack returns nothing, so the capacity stays at the full
    // 1 MiB.
    b.DropFront(TByteBlock::kFrontGiveBack - 1);  // less than the give-back step: kept
    EXPECT_EQ(b.capacity(), 1 * MiB);
    // The drops add up to 600 KiB, and only the whole pages inside it are returned: with 4 KiB
    // pages that is 150 pages, which leaves a capacity of 424 KiB.
    b.DropFront(600 * KiB - (TByteBlock::kFrontGiveBack - 1));
    EXPECT_EQ(b.data(), at + 600 * KiB) << "the rest stays where it is";
    EXPECT_EQ(0, std::memcmp(b.data(), bytes.data() + 600 * KiB, b.size()));
    EXPECT_EQ(b.capacity(), 1 * MiB - 600 * KiB / page * page) << "the whole pages in front went back";

    const auto more = Pattern(200 * KiB, 9);
    b.append(more.data(), more.size());  // appending still grows in place
    EXPECT_EQ(b.data(), at + 600 * KiB);
    EXPECT_EQ(0, std::memcmp(b.data() + b.size() - more.size(), more.data(), more.size()));
    // Room is measured from the current front, so dropping 600 KiB from a 2 MiB room leaves 1448
    // KiB to grow into.
    EXPECT_EQ(b.room(), 2 * MiB - 600 * KiB);

    // Once everything is dropped, what stays charged is at most the part below one give-back step
    // plus the page it ends in.
    b.DropFront(b.size());
    EXPECT_TRUE(b.empty());
    EXPECT_LE(b.capacity(), TByteBlock::kFrontGiveBack + page);
}

TEST(ByteBlock, EmptiedHeapBlockHasItsWholeRoomAgain) {
    const auto bytes = Pattern(1000);
    // In a heap block, room shrinks by what was dropped from the front while bytes remain (4096 -
    // 400 = 3696), and returns to the full 4 KiB once the block is empty.
    TByteBlock b(4 * KiB);
    b.append(bytes.data(), bytes.size());
    b.DropFront(400);
    EXPECT_EQ(b.room(), 4 * KiB - 400);
    b.DropFront(600);
    EXPECT_EQ(b.room(), 4 * KiB);
    EXPECT_EQ(b.capacity(), 4 * KiB);
}

TEST(ByteBlock, GrowingPastItsRoomIsRefusedAndChangesNothing) {
    // The block is filled to exactly its room; one more byte through resize or append must throw
    // std::bad_alloc and leave the contents and capacity as they were.
    for (const size_t room : {size_t{100}, 1 * MiB}) {
        SCOPED_TRACE(room);
        const auto bytes = Pattern(room);
        TByteBlock b(room);
        b.append(bytes.data(), room);
        const size_t capacity = b.capacity();
        EXPECT_THROW(b.resize(room + 1), std::bad_alloc);
        EXPECT_THROW(b.append(bytes.data(), 1), std::bad_alloc);
        EXPECT_TRUE(Holds(b, bytes));
        EXPECT_EQ(b.capacity(), capacity);
    }
    // Committing more than the room is refused at construction, and so is a room of SIZE_MAX,
    // which cannot be reserved.
    EXPECT_THROW(TByteBlock(100, 101), std::bad_alloc);
    EXPECT_THROW(TByteBlock(SIZE_MAX), std::bad_alloc) << "no address space for it";
}

TEST(ByteBlock, MovingHandsOverTheMemoryAndEmptiesTheSource) {
    const auto bytes = Pattern(200 * KiB);
    TByteBlock a(1 * MiB);
    a.append(bytes.data(), bytes.size());
    const uint8_t* at = a.data();
    // The moved-to block keeps the same data pointer, which shows no bytes were copied; the source
    // is left with zero room and zero capacity.
    TByteBlock b(std::move(a));
    EXPECT_EQ(b.data(), at);
    EXPECT_TRUE(Holds(b, bytes));
    EXPECT_EQ(a.room(), 0u);
    EXPECT_EQ(a.capacity(), 0u);
    TByteBlock c = TByteBlock::CopyOf(bytes.data(), 10);
    c = std::move(b);  // the heap block it held is freed
    EXPECT_EQ(c.data(), at);
    // reset releases the memory the block holds, so capacity and room both read zero afterwards.
    c.reset();
    EXPECT_EQ(c.capacity(), 0u);
    EXPECT_EQ(c.room(), 0u);
}

}  // namespace
}  // namespace veltrane
