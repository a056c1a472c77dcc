// TSerializeStream as a byte store: growth, the setters, reads that never fail, files and the
// in-memory copy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "serialisation/uSATransfer.h"

namespace veltrane {
namespace {

// Makes TSerializeStream's Capasity callable from the tests, so they can check growth.
struct Probe : TSerializeStream {
    using TSerializeStream::Capasity;
};

// Bytes are i * 13 + 5 truncated to 8 bits, so zeros can occur here, unlike in the buffer tests.
std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 13 + 5);
    return v;
}

TEST(SerializeStream, GrowthIsOneAndAHalfRoundedHalfToEvenWithAFloor) {
    struct Case {
        int64_t need;
        int32_t capacity;
    };
    // Capacity is need times 1.5, with halves rounded to even, at least 1000, and capped at
    // 2147483647. The first "last that fits" case gives 1431655764 * 1.5 = 2147483646.
    const Case cases[] = {
        {1, 1000},       {666, 1000},    {667, 1000},  // 1000.5 -> 1000
        {668, 1002},     {1000, 1500},   {1001, 1502},  // 1501.5 -> 1502
        {1003, 1504},    {1005, 1508},   {4000, 6000},
        {1431655764, 2147483646},                       // the last that fits
        {1431655765, 2147483647},                       // 2147483647.5: capped, not wrapped
        {2147483647, 2147483647},
    };
    for (const auto& c : cases) EXPECT_EQ(GrownStreamCapacity(c.need), c.capacity) << "need " << c.need;
}

TEST(SerializeStream, WritesGrowTheCapacityAsTheyAppend) {
    Probe s;
    const auto data = Pattern(5000);
    // A one-byte first write gets the 1000 floor.
    s.Write(data.data(), 1);
    EXPECT_EQ(s.Capasity(), 1000);
    s.Write(data.data() + 1, 999);
    EXPECT_EQ(s.Capasity(), 1000);
    s.Write(data.data() + 1000, 1);  // Size + Count = 1001
    EXPECT_EQ(s.Capasity(), 1502);
    EXPECT_EQ(s.Size(), 1001);
    EXPECT_EQ(s.Position(), 1001);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 1001, s.Memory()));
}

TEST(SerializeStream, SizeSetterGrowsToExactlyTheSizeAndZeroFills) {
    Probe s;
    const auto data = Pattern(10);
    s.Write(data.data(), 10);
    ASSERT_EQ(s.Capasity(), 1000);
    // SetSize grows the capacity to exactly 5000 rather than using the 1.5 rule, and Position
    // stays at 10.
    s.SetSize(5000);
    EXPECT_EQ(s.Capasity(), 5000);
    EXPECT_EQ(s.Size(), 5000);
    EXPECT_EQ(s.Position(), 10);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), s.Memory()));
    for (int i = 10; i < 5000; ++i) ASSERT_EQ(s.Memory()[i], 0) << i;
    s.SetSize(4);
    EXPECT_EQ(s.Position(), 4);  // pulled down to the new size
    s.SetSize(-1);               // refused
    EXPECT_EQ(s.Size(), 4);
}

TEST(SerializeStream, PositionIsClampedToTheHeldBytes) {
    TSerializeStream s;
    const auto data = Pattern(10);
    s.Write(data.data(), 10);
    struct Case {
        int32_t assigned, expected;
    };
    // Assigned positions are clamped into 0..Size: -5 becomes 0, and 11 or 2147483647 become 10.
    for (const auto& c : {Case{-5, 0}, Case{3, 3}, Case{10, 10}, Case{11, 10}, Case{2147483647, 10}}) {
        s.SetPosition(c.assigned);
        EXPECT_EQ(s.Position(), c.expected) << c.assigned;
    }
}

TEST(SerializeStream, ReadCopiesWhatRemainsAndLeavesTheRestAlone) {
    TSerializeStream s;
    const auto data = Pattern(8);
    s.Write(data.data(), 8);
    s.SetPosition(4);
    std::vector<uint8_t> out(10, 0xEE);
    // From position 4 of 8, Read copies only the 4 bytes that remain and returns 4. The
    // destination bytes past those keep 0xEE.
    EXPECT_EQ(s.Read(out.data(), 10), 4);
    EXPECT_TRUE(std::equal(data.begin() + 4, data.end(), out.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + 4, out.end(), [](uint8_t b) { return b == 0xEE; }));
    EXPECT_EQ(s.Position(), 8);
    EXPECT_EQ(s.ReadBuffer(out.data(), 10), 0);  // nothing left: no failure either
    // A negative count returns 0 and leaves Position at 8.
    EXPECT_EQ(s.Read(out.data(), -3), 0);
    EXPECT_EQ(s.Position(), 8);
}

TEST(SerializeStream, ClearKeepsTheStorageAndPositionMemoryIsItsStart) {
    Probe s;
    const auto data = Pattern(20);
    s.Write(data.data(), 20);
    s.SetPosition(7);
    // PositionMemory points at the block's start, not at position 7.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(s.PositionMemory()), s.Memory());
    const uint8_t* block = s.Memory();
    // Clear resets Size and Position but keeps the capacity and the same block.
    s.Clear();
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(s.Capasity(), 1000);
    EXPECT_EQ(s.Memory(), block);
}

TEST(SerializeStream, NegativeAndOversizedWritesAreRefused) {
    Probe s;
    const auto data = Pattern(10);
    s.Write(data.data(), 10);
    // A negative count writes nothing and does not throw.
    s.Write(data.data(), -4);
    EXPECT_EQ(s.Size(), 10);
    EXPECT_EQ(s.Position(), 10);
    volatile int32_t huge = 2147483647;  // opaque, so the compiler does not flag the deliberate lie
    EXPECT_THROW(s.Write(data.data(), huge), EStreamSizeError);  // Size + Count passes 2^31 - 1
    EXPECT_EQ(s.Size(), 10);
    // The refused write did not grow the capacity past its first 1000.
    EXPECT_EQ(s.Capasity(), 1000);
}

// A write before the end overwrites; Size grows only by what passes the end, so no byte that
// was never written enters the stream.
TEST(SerializeStream, WriteInsideTheHeldBytesOverwrites) {
    TSerializeStream s;
    const auto data = Pattern(10);
    s.Write(data.data(), 10);
    s.SetPosition(8);
    const uint8_t patch[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    // Writing 4 bytes at position 8 of 10 overwrites 2 and appends 2, so Size becomes 12.
    s.Write(patch, 4);
    EXPECT_EQ(s.Size(), 12);
    EXPECT_EQ(s.Position(), 12);
    s.SetPosition(2);
    // This write lies wholly inside the held bytes: Size stays 12 and Position advances from 2 to
    // 4.
    s.Write(patch, 2);
    EXPECT_EQ(s.Size(), 12);
    EXPECT_EQ(s.Position(), 4);
    std::vector<uint8_t> expected = data;
    expected[2] = 0xA1, expected[3] = 0xA2, expected[8] = 0xA1, expected[9] = 0xA2;
    expected.push_back(0xA3), expected.push_back(0xA4);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), s.Memory()));
}

TEST(SerializeStream, SaveAndLoadRoundTripTheBytes) {
    const auto path = std::filesystem::temp_directory_path() / "veltrane_serialize_stream_test.bin";
    // The lengths are empty, small, and 4000, which is past the 1000 floor.
    for (size_t n : {size_t{0}, size_t{3}, size_t{4000}}) {
        TSerializeStream s;
        const auto data = Pattern(n);
        s.Write(data.data(), static_cast<int32_t>(n));
        // For the empty stream, position 1 is clamped to 0, hence the expectation below. Saving
        // leaves Position where it was.
        s.SetPosition(1);
        s.SaveToFile(path.u16string());
        EXPECT_EQ(s.Position(), n == 0 ? 0 : 1);

        Probe loaded;
        // Loading replaces the contents with the file's bytes, sets Position to 0, and for 4000
        // bytes sizes the capacity to exactly 4000 rather than the 6000 that growth would give.
        loaded.LoadFromFile(path.u16string());
        EXPECT_EQ(loaded.Size(), static_cast<int32_t>(n));
        EXPECT_EQ(loaded.Position(), 0);
        if (n > 1000) {
            EXPECT_EQ(loaded.Capasity(), static_cast<int32_t>(n));  // exactly the length
        }
        EXPECT_TRUE(std::equal(data.begin(), data.end(), loaded.Memory())) << n;
    }
    std::filesystem::remove(path);
    TSerializeStream s;
    // The file was removed above, so loading it must throw.
    EXPECT_THROW(s.LoadFromFile(path.u16string()), Exception);
}

TEST(SerializeStream, DuplicateIsAnIndependentCopyPositionedAtItsEnd) {
    TSerializeStream s;
    const auto data = Pattern(50);
    s.Write(data.data(), 50);
    s.SetPosition(5);
    // The copy holds all 50 bytes whatever the source position (5 here), and it is positioned at
    // its end.
    auto copy = s.DuplicateToMemorySteram();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Size(), 50u);
    EXPECT_EQ(copy->Position(), 50u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), copy->Memory()));
    // Clearing the source and writing into it must leave the copy's bytes unchanged.
    s.Clear();
    s.Write("zz", 2);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), copy->Memory()));
    copy->SetPosition(48);
    uint8_t tail[4] = {};
    // Reading 4 bytes from position 48 of 50 returns only the 2 that remain.
    EXPECT_EQ(copy->Read(tail, 4), 2u);
    EXPECT_EQ(tail[0], data[48]);

    TSerializeStream empty;
    // An empty stream duplicates to an empty copy, not to a null one.
    EXPECT_EQ(empty.DuplicateToMemorySteram()->Size(), 0u);
}

}  // namespace
}  // namespace veltrane
