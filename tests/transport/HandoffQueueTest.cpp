// The hand-off between reader threads and the owning thread: one wake-up per batch, a bounded
// budget that makes readers wait instead of dropping, and release of waiting readers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "DatagramBytes.h"
#include "base/WideString.h"
#include "transport/ConnectionAssembler.h"
#include "transport/HandoffQueue.h"

namespace veltrane {
namespace {

using namespace std::chrono_literals;
constexpr auto kBound = 10s;  // a fault shows as a failure, never a hang

TEST(HandoffQueue, OneWakeUpPerBatch) {
    THandoffQueue q;
    int wakes = 0;
    q.SetWake([&] { ++wakes; return true; });
    const uint8_t b[3] = {1, 2, 3};
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(q.PushData(1, b, sizeof b));
    q.PushClosed(1);
    EXPECT_EQ(wakes, 1);
    THandoffChunk c;
    while (q.TryPop(c)) {
    }
    ASSERT_TRUE(q.PushData(1, b, sizeof b));  // the batch was over: a new one begins
    EXPECT_EQ(wakes, 2);
}

TEST(HandoffQueue, FailedWakeUpIsRetriedByTheNextPush) {
    THandoffQueue q;
    int attempts = 0;
    q.SetWake([&] { return ++attempts > 1; });
    const uint8_t b = 0;
    q.PushData(1, &b, 1);
    q.PushData(1, &b, 1);
    q.PushData(1, &b, 1);
    EXPECT_EQ(attempts, 2);
}

TEST(HandoffQueue, WakeUpThatCannotBePostedIsTriedAgainWithoutAnotherPush) {
    // Guards: a failed post is retried, not left for a next push that may never come.
    THandoffQueue q;
    std::atomic<int> attempts{0};
    q.SetWake([&] { return ++attempts > 3; });  // the owner's queue is full three times
    const uint8_t b = 0;
    ASSERT_TRUE(q.PushData(1, &b, 1));
    EXPECT_EQ(attempts.load(), 4);
    ASSERT_TRUE(q.PushData(1, &b, 1));
    EXPECT_EQ(attempts.load(), 4) << "one wake-up per batch still";
}

TEST(HandoffQueue, RetryOfAFailedWakeUpEndsWhenTheQueueIsShutDown) {
    THandoffQueue q;
    std::atomic<int> attempts{0};
    q.SetWake([&] {
        ++attempts;
        return false;
    });
    const uint8_t b = 0;
    auto reader = std::async(std::launch::async, [&] { return q.PushData(1, &b, 1); });
    while (attempts < 2) std::this_thread::yield();
    q.Shutdown();
    ASSERT_EQ(reader.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(reader.get()) << "the bytes were queued before the wake-up failed";
}

TEST(HandoffQueue, LargeChunkIsAdmittedBeforeSmallerOnesThatCameLater) {
    // Guards: small chunks that fit do not slip in ahead of a large one waiting for room.
    THandoffQueue q(100);
    const std::vector<uint8_t> first(60, 1), large(90, 2), small(30, 3);
    ASSERT_TRUE(q.PushData(1, first.data(), first.size()));
    auto waitsLarge = std::async(std::launch::async, [&] { return q.PushData(2, large.data(), large.size()); });
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (q.WaitingProducers() < 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(q.WaitingProducers(), 1u);
    auto comesSmall = std::async(std::launch::async, [&] { return q.PushData(3, small.data(), small.size()); });
    EXPECT_EQ(comesSmall.wait_for(100ms), std::future_status::timeout) << "the small chunk overtook the large one";
    std::vector<uint64_t> order;
    THandoffChunk c;
    while (order.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        if (q.TryPop(c))
            order.push_back(c.Connection);
        else
            std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(waitsLarge.wait_for(kBound), std::future_status::ready);
    ASSERT_EQ(comesSmall.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(waitsLarge.get());
    EXPECT_TRUE(comesSmall.get());
    EXPECT_EQ(order, (std::vector<uint64_t>{1, 2, 3}));
}

TEST(HandoffQueue, ClosedMarkersHoldBackDataLikeAnyChunk) {
    // Guards: closed markers are charged, so a flood of short connections cannot grow the queue
    // without bound.
    const size_t budget = 2 * sizeof(THandoffChunk);
    THandoffQueue q(budget);
    q.PushClosed(1);
    q.PushClosed(2);
    EXPECT_EQ(q.QueuedBytes(), budget) << "markers alone use up the budget";
    const uint8_t b = 0;
    auto data = std::async(std::launch::async, [&] { return q.PushData(3, &b, 1); });
    EXPECT_EQ(data.wait_for(100ms), std::future_status::timeout);
    THandoffChunk c;
    ASSERT_TRUE(q.TryPop(c));
    ASSERT_TRUE(q.TryPop(c));
    ASSERT_EQ(data.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(data.get());
    ASSERT_TRUE(q.TryPop(c));
    EXPECT_EQ(q.QueuedBytes(), 0u);
}

TEST(HandoffQueue, DroppedConnectionLosesItsDataButKeepsItsClosedMarker) {
    THandoffQueue q;
    const uint8_t b[4] = {1, 2, 3, 4};
    ASSERT_TRUE(q.PushData(1, b, 4));
    ASSERT_TRUE(q.PushData(2, b, 2));
    q.PushClosed(1);
    ASSERT_TRUE(q.PushData(1, b, 3));
    q.DropData(1);
    EXPECT_EQ(q.QueuedChunks(), 2u);
    THandoffChunk c;
    ASSERT_TRUE(q.TryPop(c));
    EXPECT_EQ(c.Connection, 2u);
    ASSERT_TRUE(q.TryPop(c));
    EXPECT_EQ(c.Kind, THandoffChunk::TKind::Closed);
    EXPECT_EQ(q.QueuedBytes(), 0u);
}

// Posting a window message is a system call (a server round trip under wine): the owner must
// be able to take chunks while a reader is still inside the wake-up.
TEST(HandoffQueue, OwnerTakesWhileTheWakeUpIsBeingPosted) {
    THandoffQueue q;
    std::promise<void> taken;
    auto takenFuture = taken.get_future();
    std::atomic<bool> inWake{false};
    q.SetWake([&] {
        inWake = true;
        takenFuture.wait_for(2 * kBound);  // outlasts the owner's bound when the owner is blocked
        return true;
    });
    const uint8_t b[2] = {1, 2};
    auto reader = std::async(std::launch::async, [&] { return q.PushData(1, b, sizeof b); });
    while (!inWake) std::this_thread::yield();
    auto owner = std::async(std::launch::async, [&] {
        THandoffChunk c;
        const bool got = q.TryPop(c);
        taken.set_value();
        return got;
    });
    ASSERT_EQ(owner.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(owner.get());
    ASSERT_EQ(reader.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(reader.get());
}

TEST(HandoffQueue, FullBudgetMakesTheReaderWaitUntilTheOwnerTakes) {
    THandoffQueue q(100);
    std::vector<uint8_t> piece(60, 7);
    ASSERT_TRUE(q.PushData(1, piece.data(), piece.size()));
    auto second = std::async(std::launch::async, [&] { return q.PushData(1, piece.data(), piece.size()); });
    EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);  // waits, does not drop
    EXPECT_EQ(q.QueuedBytes(), 60u);
    THandoffChunk c;
    ASSERT_TRUE(q.TryPop(c));
    ASSERT_EQ(second.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(second.get());
    EXPECT_EQ(q.QueuedBytes(), 60u);
}

TEST(HandoffQueue, OversizedPieceEntersAnEmptyQueue) {
    THandoffQueue q(10);
    std::vector<uint8_t> big(50);
    EXPECT_TRUE(q.PushData(1, big.data(), big.size()));
}

TEST(HandoffQueue, MovedBytesArriveWithoutACopyAndStayWithTheReaderWhenRefused) {
    THandoffQueue q(100);
    const std::vector<uint8_t> fives(80, 5), sixes(80, 6);
    TByteBlock grown = TByteBlock::CopyOf(fives.data(), fives.size());
    const uint8_t* storage = grown.data();
    ASSERT_TRUE(q.PushData(1, std::move(grown)));
    EXPECT_EQ(q.QueuedBytes(), 80u);  // counted against the budget like a copy

    TByteBlock refused = TByteBlock::CopyOf(sixes.data(), sixes.size());
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(q.PushData(2, std::move(refused), &cancel));  // waits for room, then cancelled
    EXPECT_EQ(refused.size(), 80u) << "bytes that were not queued still belong to the reader";

    THandoffChunk c;
    ASSERT_TRUE(q.TryPop(c));
    EXPECT_EQ(c.Connection, 1u);
    EXPECT_EQ(c.Bytes.data(), storage);
    EXPECT_EQ(std::vector<uint8_t>(c.Bytes.data(), c.Bytes.data() + c.Bytes.size()), fives);
    EXPECT_FALSE(q.TryPop(c));
}

TEST(HandoffQueue, ShutdownAndCancelReleaseWaitingReaders) {
    THandoffQueue q(10);
    std::vector<uint8_t> piece(10);
    ASSERT_TRUE(q.PushData(1, piece.data(), piece.size()));
    std::atomic<bool> cancel{false};
    auto cancelled = std::async(std::launch::async, [&] { return q.PushData(2, piece.data(), piece.size(), &cancel); });
    auto shut = std::async(std::launch::async, [&] { return q.PushData(3, piece.data(), piece.size()); });
    cancel = true;
    q.NotifyProducers();
    ASSERT_EQ(cancelled.wait_for(kBound), std::future_status::ready);
    EXPECT_FALSE(cancelled.get());
    q.Shutdown();
    ASSERT_EQ(shut.wait_for(kBound), std::future_status::ready);
    EXPECT_FALSE(shut.get());
    EXPECT_EQ(q.QueuedChunks(), 1u);
    q.PushClosed(1);  // the end of a connection still gets through
    EXPECT_EQ(q.QueuedChunks(), 2u);
}

TEST(HandoffQueue, FloodFasterThanTheOwnerLosesNothingAndStaysWithinBudget) {
    // Four readers each send 2000 datagrams, the owner drains slowly: every datagram of every
    // connection arrives, in order, and the queue never holds more than the budget.
    constexpr size_t kBudget = 4096;
    constexpr int kReaders = 4, kPerReader = 2000;
    THandoffQueue q(kBudget);
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r)
        readers.emplace_back([&, r] {
            for (int i = 0; i < kPerReader; ++i) {
                auto d = testing::Datagram(std::u16string(1, u'a' + r), testing::UIntText(i));
                // Split every datagram in two pieces, as a reader with a small buffer would.
                const size_t half = d.size() / 2;
                q.PushData(r + 1, d.data(), half);
                q.PushData(r + 1, d.data() + half, d.size() - half);
            }
            q.PushClosed(r + 1);
        });
    TConnectionAssembler a;
    std::vector<int> next(kReaders + 1, 0);
    int closed = 0, wrongOrder = 0;
    size_t maxQueued = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (closed < kReaders && std::chrono::steady_clock::now() < deadline) {
        maxQueued = std::max(maxQueued, q.QueuedBytes());
        THandoffChunk c;
        if (!q.TryPop(c)) {
            std::this_thread::sleep_for(1ms);  // the slow owner
            continue;
        }
        if (c.Kind == THandoffChunk::TKind::Closed) {
            ++closed;
            a.Close(c.Connection);
            continue;
        }
        a.Append(c.Connection, c.Bytes.data(), c.Bytes.size());
        TReceivedDatagram d;
        while (a.TakeNext(c.Connection, d) == TConnectionAssembler::TTake::Datagram) {
            const auto n = std::stoi(Utf16ToUtf8(d.SAData.ArrayRef().Get(1).ToText()));
            if (n != next[c.Connection]) ++wrongOrder;
            next[c.Connection] = n + 1;
        }
    }
    for (auto& t : readers) t.join();
    EXPECT_EQ(closed, kReaders);
    EXPECT_EQ(wrongOrder, 0);
    for (int r = 1; r <= kReaders; ++r) EXPECT_EQ(next[r], kPerReader) << "connection " << r;
    EXPECT_LE(maxQueued, kBudget);
    EXPECT_EQ(a.ConnectionCount(), 0u);
}

}  // namespace
}  // namespace veltrane
