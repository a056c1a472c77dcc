// TBufferMemory: growth steps, the zero tail, first-in-first-out reads, the read error,
// and refusal of counts that would corrupt its state.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>

#include "base/WideString.h"
#include "serialisation/uBufferMemory.h"
#include "serialisation/uStreamErrors.h"

namespace veltrane {
namespace {

// Builds n test bytes with the low bit forced to 1, so no byte is ever zero. A zero read back from
// a buffer can therefore only come from the buffer's own zeroing, never from copied data.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + 1) | 1;  // never zero
    return v;
}

// Every byte from Size up to and including the spare byte after the capacity reads zero.
::testing::AssertionResult ZeroTail(const TBufferMemory& b) {
    // A buffer that has never allocated has no block to inspect, so having no block counts as a
    // zero tail.
    if (b.Memory() == nullptr) return ::testing::AssertionSuccess();
    // The bound is inclusive, so the loop also reads the spare byte one past the capacity. With
    // Size 10 and Capasity 5120 it checks indices 10 through 5120, which is 5111 bytes.
    for (int32_t i = b.Size(); i <= b.Capasity(); ++i)
        if (b.Memory()[i] != 0)
            return ::testing::AssertionFailure() << "byte " << i << " is " << int(b.Memory()[i]) << " (Size "
                                                 << b.Size() << ", Capasity " << b.Capasity() << ")";
    return ::testing::AssertionSuccess();
}

// Reads count bytes expecting a failure and returns the exception's message, or a marker text when
// Read returns normally. Tests then compare the whole message, including its Pos, Size and Count
// fields.
std::u16string ReadErrorText(TBufferMemory& b, int32_t count) {
    // The destination gets at least one byte even for zero or negative counts, so data() still
    // points at storage.
    std::vector<uint8_t> out(static_cast<size_t>(std::max(count, 1)));
    try {
        b.Read(out.data(), count);
    } catch (const Exception& e) {
        return e.Message();
    }
    return u"<no exception>";
}

TEST(BufferMemory, NewBufferIsEmptyAndReadReportsPositionSizeCount) {
    TBufferMemory b;
    EXPECT_EQ(b.Size(), 0);
    EXPECT_EQ(b.Position(), 0);
    EXPECT_EQ(b.Capasity(), 0);
    EXPECT_EQ(b.Memory(), nullptr);
    // Reading from an empty buffer throws, and the message reports position 0, size 0 and the
    // requested count 1.
    EXPECT_EQ(ReadErrorText(b, 1), u"Ошибка чтения потока. Pos=0 Size=0 Count=1");
}

TEST(BufferMemory, GrowsInStepsOfAtLeast5120WithZeroedTail) {
    TBufferMemory b;
    const auto data = Pattern(26000);
    struct Step {
        int32_t count, capacity;
    };
    // 10 -> 5120; +6000: shortfall 890 -> one step; +20000: shortfall 15770 -> exactly that.
    const Step steps[] = {{10, 5120}, {6000, 10240}, {20000, 26010}};
    // held is the running total of bytes written. Nothing is read in this test, so Size and
    // Position must both equal it after each write.
    int32_t held = 0;
    for (const auto& s : steps) {
        EXPECT_EQ(b.Write(data.data(), s.count), s.count);
        held += s.count;
        EXPECT_EQ(b.Capasity(), s.capacity) << "after writing " << s.count;
        EXPECT_EQ(b.Size(), held);
        EXPECT_EQ(b.Position(), held);
        EXPECT_TRUE(ZeroTail(b));
    }
}

// Tests the boundary between the two growth rules: a shortfall up to 5120 takes one 5120 step, and
// a larger one grows by exactly the shortfall.
TEST(BufferMemory, ShortfallOfExactly5120GrowsByOneStep) {
    TBufferMemory b;
    const auto data = Pattern(10240);
    b.Write(data.data(), 5120);
    ASSERT_EQ(b.Capasity(), 5120);
    // Size 5120 with capacity 5120 leaves a shortfall of exactly 5120 for this write, so one step
    // takes the capacity to 10240.
    b.Write(data.data(), 5120);
    EXPECT_EQ(b.Capasity(), 10240);
    b.Write(data.data(), 5121);  // shortfall 5121: grows by exactly that
    EXPECT_EQ(b.Capasity(), 15361);
}

TEST(BufferMemory, ReadTakesTheHeadAndMovesTheRestToTheFront) {
    TBufferMemory b;
    const auto data = Pattern(30);
    b.Write(data.data(), 30);
    std::vector<uint8_t> out(24);
    // Read takes bytes from the front, not from Position, even though the write left Position at
    // 30.
    EXPECT_EQ(b.Read(out.data(), 24), 24);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
    EXPECT_EQ(b.Size(), 6);
    EXPECT_EQ(b.Position(), 0);
    // The 6 bytes left over are moved down to offset 0, and Position resets to 0.
    EXPECT_TRUE(std::equal(data.begin() + 24, data.end(), b.Memory()));
    EXPECT_TRUE(ZeroTail(b));
}

TEST(BufferMemory, ReadingEverythingKeepsTheBlockAndZeroesIt) {
    TBufferMemory b;
    const auto data = Pattern(100);
    b.Write(data.data(), 100);
    const uint8_t* block = b.Memory();
    std::vector<uint8_t> out(100);
    EXPECT_EQ(b.Read(out.data(), 100), 100);
    EXPECT_EQ(out, data);
    EXPECT_EQ(b.Size(), 0);
    // Draining every byte keeps the same block pointer, so the next write reuses the allocation.
    EXPECT_EQ(b.Memory(), block);
    EXPECT_TRUE(ZeroTail(b));
}

TEST(BufferMemory, ReadOfTooManyBytesReportsAndKeepsTheBytes) {
    TBufferMemory b;
    const auto data = Pattern(10);
    b.Write(data.data(), 10);
    EXPECT_EQ(ReadErrorText(b, 24), u"Ошибка чтения потока. Pos=0 Size=10 Count=24");
    // A read asking for more than Size throws before anything changes: Size, Position and the
    // bytes stay as they were.
    EXPECT_EQ(b.Size(), 10);
    EXPECT_EQ(b.Position(), 0);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), b.Memory()));
}

TEST(BufferMemory, ReadOfZeroOrNegativeCountOnlyRewinds) {
    // For each count below one, Read returns 0 and leaves the destination untouched. Position
    // still drops to 0, although the write had left it at 10.
    for (int32_t count : {0, -1, -100}) {
        TBufferMemory b;
        const auto data = Pattern(10);
        b.Write(data.data(), 10);
        // The sentinel exposes any byte written into the destination.
        uint8_t sentinel = 0xAB;
        EXPECT_EQ(b.Read(&sentinel, count), 0);
        EXPECT_EQ(sentinel, 0xAB);
        EXPECT_EQ(b.Size(), 10);
        EXPECT_EQ(b.Position(), 0);
    }
}

TEST(BufferMemory, ClearKeepsTheSpareByteBlockForTheNextWrite) {
    TBufferMemory b;
    const auto data = Pattern(10);
    b.Write(data.data(), 10);
    // Clear sets Capasity to 0 but keeps a block whose first byte, the spare byte, reads zero.
    b.Clear();
    EXPECT_EQ(b.Capasity(), 0);
    EXPECT_EQ(b.Size(), 0);
    EXPECT_EQ(b.Position(), 0);
    ASSERT_NE(b.Memory(), nullptr);
    EXPECT_EQ(b.Memory()[0], 0);
    // The first write after Clear grows by the full 5120 step, as a new buffer would.
    b.Write(data.data(), 1);
    EXPECT_EQ(b.Capasity(), 5120);
    EXPECT_EQ(b.Memory()[0], data[0]);
    EXPECT_TRUE(ZeroTail(b));
}

// The datagram layer appends chunks of any size and takes records off the head: whatever the
// interleaving, the bytes come out in order and the tail stays zero.
TEST(BufferMemory, InterleavedWritesAndReadsBehaveAsAQueue) {
    // A fixed seed makes every run repeat the same sequence of chunk sizes and read counts.
    std::mt19937 rng(12345);
    TBufferMemory b;
    std::deque<uint8_t> model;
    // next wraps at 256, and OR-ing with 1 keeps each byte nonzero, so ZeroTail still tells data
    // apart from zeroing.
    uint8_t next = 1;
    for (int round = 0; round < 400; ++round) {
        // Chunks of 0 to 8999 bytes fall on both sides of the 5120 step, so both growth rules get
        // exercised.
        std::vector<uint8_t> chunk(rng() % 9000);
        for (auto& c : chunk) c = next++ | 1;
        b.Write(chunk.data(), static_cast<int32_t>(chunk.size()));
        model.insert(model.end(), chunk.begin(), chunk.end());
        // take ranges from 0 to everything held, so both empty reads and full drains occur.
        const auto take = static_cast<int32_t>(rng() % (model.size() + 1));
        std::vector<uint8_t> out(static_cast<size_t>(take));
        ASSERT_EQ(b.Read(out.data(), take), take);
        ASSERT_TRUE(std::equal(out.begin(), out.end(), model.begin())) << "round " << round;
        model.erase(model.begin(), model.begin() + take);
        ASSERT_EQ(b.Size(), static_cast<int32_t>(model.size()));
        // What remains in the buffer must match the model's remaining bytes, starting at offset 0.
        ASSERT_TRUE(std::equal(model.begin(), model.end(), b.Memory()));
        ASSERT_TRUE(ZeroTail(b)) << "round " << round;
    }
}

// Counts and sizes outside the contract are refused; none may corrupt the counters or the tail.
TEST(BufferMemory, RefusesCountsThatWouldCorruptItsState) {
    // Each case pairs a label for failure output with a call that the buffer must refuse.
    struct Case {
        const char* name;
        void (*op)(TBufferMemory&);
    };
    const Case cases[] = {
        {"Write negative", [](TBufferMemory& b) { uint8_t x = 1; EXPECT_EQ(b.Write(&x, -5), 0); }},
        {"DeleteFirst negative", [](TBufferMemory& b) { b.DeleteFirst(-1); }},
        {"DeleteFirst beyond Size", [](TBufferMemory& b) { b.DeleteFirst(b.Size() + 1); }},
        {"Size negative", [](TBufferMemory& b) { b.SetSize(-1); }},
        {"Position negative", [](TBufferMemory& b) { b.SetPosition(-1); }},
        {"Capasity negative", [](TBufferMemory& b) { b.SetCapasity(-1); }},
    };
    const auto data = Pattern(40);
    // Every case starts from a fresh buffer holding 40 written bytes, so after the refusal the
    // counters must still read 40, 40 and 5120.
    for (const auto& c : cases) {
        TBufferMemory b;
        b.Write(data.data(), 40);
        c.op(b);
        EXPECT_EQ(b.Size(), 40) << c.name;
        EXPECT_EQ(b.Position(), 40) << c.name;
        EXPECT_EQ(b.Capasity(), 5120) << c.name;
        EXPECT_TRUE(std::equal(data.begin(), data.end(), b.Memory())) << c.name;
        EXPECT_TRUE(ZeroTail(b)) << c.name;
    }
}

TEST(BufferMemory, WritePastTheThirtyTwoBitSizeIsRefused) {
    TBufferMemory b;
    const auto data = Pattern(10);
    b.Write(data.data(), 10);
    // The count alone would overflow Position + Count; nothing is read from the source.
    volatile int32_t huge = 2147483647;
    // Position 10 plus 2147483647 passes the 32-bit range, so the write throws EStreamSizeError
    // and leaves Size and capacity unchanged.
    EXPECT_THROW(b.Write(data.data(), huge), EStreamSizeError);
    EXPECT_EQ(b.Size(), 10);
    EXPECT_EQ(b.Capasity(), 5120);
}

TEST(BufferMemory, ShrinkingTheCapacityBelowSizeClampsTheCounters) {
    TBufferMemory b;
    const auto data = Pattern(100);
    b.Write(data.data(), 100);
    // A capacity of 50, below Size 100, cuts Size and Position to 50 and keeps the first 50 bytes.
    b.SetCapasity(50);
    EXPECT_EQ(b.Capasity(), 50);
    EXPECT_EQ(b.Size(), 50);
    EXPECT_EQ(b.Position(), 50);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 50, b.Memory()));
    EXPECT_TRUE(ZeroTail(b));
}

TEST(BufferMemory, BytesGivenUpBySizeReadZeroWhenTakenBackIn) {
    TBufferMemory b;
    const auto data = Pattern(100);
    b.Write(data.data(), 100);
    // Lowering Size from 100 to 10 pulls Position down with it, and the 90 bytes given up are
    // zeroed at once.
    b.SetSize(10);
    EXPECT_EQ(b.Position(), 10);
    EXPECT_TRUE(ZeroTail(b));
    b.SetSize(100);  // brings the bytes back into Size: they must be zero, not the old data
    for (int i = 10; i < 100; ++i) ASSERT_EQ(b.Memory()[i], 0) << i;
}

TEST(BufferMemory, PositionPastTheCapacityExtendsSizeWithZeros) {
    TBufferMemory b;
    const auto data = Pattern(10);
    b.Write(data.data(), 10);
    // Setting Position 6000, past Size 10 and capacity 5120, also raises Size to 6000, and the
    // 5990 new bytes read zero.
    b.SetPosition(6000);
    EXPECT_EQ(b.Capasity(), 6000);  // exactly, no growth step
    EXPECT_EQ(b.Size(), 6000);
    EXPECT_EQ(b.Position(), 6000);
    for (int i = 10; i < 6000; ++i) ASSERT_EQ(b.Memory()[i], 0) << i;
    EXPECT_TRUE(ZeroTail(b));
}

TEST(BufferMemory, SaveToFileWritesTheHeldBytesOnly) {
    const auto dir = std::filesystem::temp_directory_path();
    const auto path = dir / "veltrane_buffer_memory_test.bin";
    const std::u16string name = path.u16string();
    const auto data = Pattern(30);
    // The three cases are an empty buffer, 30 bytes written, and 30 written with 24 read off,
    // which leaves the last 6 at the front.
    for (int32_t held : {0, 30, 6}) {
        TBufferMemory b;
        if (held > 0) b.Write(data.data(), 30);
        if (held == 6) {
            std::vector<uint8_t> out(24);
            b.Read(out.data(), 24);
        }
        // SaveToFile writes the Size bytes held from the block's start. After 24 are read off,
        // those are data's last 6.
        b.SaveToFile(name);
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // data.end() - held gives the expected file: nothing for 0, all 30 bytes, or bytes 24 to
        // 29 for 6.
        EXPECT_EQ(file, std::vector<uint8_t>(data.end() - held, data.end())) << held << " held";
        // Saving does not consume the held bytes.
        EXPECT_EQ(b.Size(), held);
    }
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace veltrane
