// The byte budget: accounts with their own floor and one shared part, readers that wait for
// room, reassembly charged by capacity and giving it back, decoded values charged before they
// are built, and the stall policy. Every test ends with the budget back at zero once its
// connections have ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "CapturedLog.h"
#include "DatagramBytes.h"
#include "RecordingUnit.h"
#include "base/BaseServices.h"
#include "base/BaseUnit.h"
#include "serialisation/uSATransfer.h"
#include "transport/ConnectionAssembler.h"
#include "transport/MemoryBudget.h"
#include "transport/npCommonUnit.h"

namespace veltrane {
namespace {

using namespace veltrane::testing;
using namespace std::chrono_literals;
using TClock = TMemoryBudget::TClock;

constexpr size_t KiB = 1024;
constexpr size_t MiB = 1024 * KiB;

// The head of a datagram that announces payloadSize bytes, followed by `have` of them.
std::vector<uint8_t> Announce(int32_t payloadSize, size_t have) {
    auto d = RawDatagram({}, 0, 0, kContainerValue, payloadSize);
    d.resize(d.size() + have, 0x55);
    return d;
}

// A one-dimensional array of n nulls: one byte each on the wire, a whole Value each decoded.
std::vector<uint8_t> NullsDatagram(int32_t n) {
    std::vector<uint8_t> payload = {tag::Array, tag::Int8, 1, tag::Int8, 0, tag::Int32, 0, 0, 0, 0, tag::Int8, 0,
                                    tag::Int8, 0};
    const int32_t high = n - 1;
    std::memcpy(payload.data() + 6, &high, 4);
    payload.resize(payload.size() + static_cast<size_t>(n), tag::Null);
    return RawDatagram(payload);
}

TEST(MemoryBudget, EveryAccountHasItsFloorAndSharesTheRest) {
    auto budget = std::make_shared<TMemoryBudget>(1000, 100);
    auto a = budget->Open();
    auto b = budget->Open();
    TBudgetCharge ca, cb;
    ASSERT_TRUE(budget->TryCharge(a, 1100, ca));  // its floor and the whole shared part
    EXPECT_EQ(budget->SharedInUse(), 1000u);
    EXPECT_FALSE(budget->TryCharge(a, 1, ca));
    EXPECT_TRUE(budget->TryCharge(b, 100, cb)) << "the floor stays usable whatever the others hold";
    EXPECT_FALSE(budget->TryCharge(b, 1, cb));
    EXPECT_EQ(budget->Room(*b), 0u);
    ca.Release(300);
    EXPECT_EQ(budget->Room(*b), 300u);
    TBudgetCharge moved;
    ASSERT_TRUE(cb.MoveTo(moved, 40));
    EXPECT_FALSE(ca.MoveTo(moved, 1)) << "a charge holds one account's bytes only";
    EXPECT_EQ(budget->InUse(), 900u);
    ca.Reset();
    cb.Reset();
    moved.Reset();
    EXPECT_EQ(budget->InUse(), 0u);
    EXPECT_EQ(budget->SharedInUse(), 0u);
}

// A reader that finds the shared part used up waits; what releases it.
TEST(MemoryBudget, WaitingReaderGoesOnWhenBytesComeBackAndStopsWhenCancelled) {
    enum class TRelease { BytesComeBack, Cancel, Shutdown };
    for (TRelease how : {TRelease::BytesComeBack, TRelease::Cancel, TRelease::Shutdown}) {
        SCOPED_TRACE(static_cast<int>(how));
        auto budget = std::make_shared<TMemoryBudget>(1000, 100);
        std::atomic<int> starved{0};
        budget->SetOnStarved([&] { ++starved; });
        auto hog = budget->Open();
        auto reader = budget->Open();
        TBudgetCharge held;
        ASSERT_TRUE(budget->TryCharge(hog, 1100, held));
        std::atomic<bool> cancel{false};
        TBudgetCharge got;
        auto waiter = std::async(std::launch::async, [&] { return budget->Charge(reader, 500, got, &cancel); });
        // The reader marks itself waiting before it calls the starved hook, outside its lock.
        for (int i = 0; i < 500 && (!budget->WaitingSince() || starved.load() == 0); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(budget->WaitingSince().has_value()) << "the reader waits";
        EXPECT_GE(starved.load(), 1) << "and wakes the host's thread for the stall policy";
        EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
        switch (how) {
            case TRelease::BytesComeBack: held.Release(500); break;
            case TRelease::Cancel: cancel = true; budget->NotifyWaiters(); break;
            case TRelease::Shutdown: budget->Shutdown(); break;
        }
        ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(waiter.get(), how == TRelease::BytesComeBack);
        EXPECT_EQ(got.Bytes(), how == TRelease::BytesComeBack ? 500u : 0u);
        EXPECT_FALSE(budget->WaitingSince().has_value());
        held.Reset();
        got.Reset();
        EXPECT_EQ(budget->InUse(), 0u);
    }
}

// Small numbers: 1 MiB shared beyond a floor of 64 KiB per connection.
class BudgetedAssembler : public ::testing::Test {
protected:
    void TearDown() override {
        for (uint64_t c = 0; c <= 8; ++c) a.Close(c);
        EXPECT_EQ(a.Budget().InUse(), 0u) << "the budget is back to zero once every connection ended";
        EXPECT_EQ(a.TotalCapacity(), 0u);
    }
    bool Feed(uint64_t c, const std::vector<uint8_t>& bytes, size_t from = 0, size_t n = SIZE_MAX) {
        n = std::min(n, bytes.size() - from);
        return a.Append(c, bytes.data() + from, n);
    }
    TConnectionAssembler a{1 * MiB, 64 * KiB};
};

// Chunks handed over the way readers hand them (their own bytes, paid for by capacity or not)
// are decoded where they lie when the connection holds nothing earlier. Split at any byte, the
// stream decodes the same, the budget matches what is held at every step, and it is back to
// zero when the connection ends: the block taken over, the tail kept of it, the decoded values.
TEST_F(BudgetedAssembler, OwnedChunksSplitAnywhereDecodeTheSameAndGiveTheBudgetBack) {
    const auto small = Concat({Datagram(u"one"), Datagram(u"two", std::u16string(300, u'y')), Datagram(u"three")});
    const auto large = Concat({Datagram(u"big", std::u16string(100 * KiB, u'x')), Datagram(u"after")});
    const size_t bigEnd = large.size() - Datagram(u"after").size();
    const struct {
        const char* name;
        const std::vector<uint8_t>& stream;
        std::vector<std::u16string> messages;
        std::vector<size_t> splits;  // empty: every byte
    } cases[] = {
        {"SmallDatagrams", small, {u"one", u"two", u"three"}, {}},
        {"LargeThenSmall", large, {u"big", u"after"},
         {0, 1, 23, 24, 25, 100, 64 * KiB, bigEnd - 1, bigEnd, bigEnd + 1, bigEnd + 24, large.size() - 1, large.size()}},
    };
    const TAccountPtr account = a.Budget().Open();
    for (const auto& tc : cases) {
        std::vector<size_t> splits = tc.splits;
        if (splits.empty()) {
            for (size_t k = 0; k <= tc.stream.size(); ++k) splits.push_back(k);
        }
        for (const bool paid : {false, true}) {
            for (const bool reserved : {false, true}) {
                for (const size_t k : splits) {
                    SCOPED_TRACE(::testing::Message() << tc.name << (paid ? " paid" : " unpaid")
                                                      << (reserved ? " reserved" : " heap") << ", split at " << k);
                    std::vector<std::u16string> got;
                    auto feed = [&](size_t from, size_t to) {
                        // A heap copy, or a reserved block with room to spare as a reader's grown one.
                        const size_t n = to - from;
                        TByteBlock piece = reserved ? TByteBlock(4 * MiB, n) : TByteBlock::OnHeap(n, n);
                        if (n > 0) std::memcpy(piece.data(), tc.stream.data() + from, n);
                        TBudgetCharge charge;
                        if (paid) {
                            ASSERT_TRUE(a.Budget().TryCharge(account, piece.capacity(), charge));
                        }
                        ASSERT_TRUE(a.Append(1, std::move(piece), std::move(charge)));
                        EXPECT_EQ(a.Budget().InUse(), a.TotalCapacity());
                        for (;;) {
                            TReceivedDatagram d;
                            const auto t = a.TakeNext(1, d);
                            if (t == TConnectionAssembler::TTake::NeedMore) break;
                            ASSERT_EQ(t, TConnectionAssembler::TTake::Datagram);
                            got.push_back(MessageOf(d.SAData));
                            EXPECT_EQ(a.Budget().InUse(), a.TotalCapacity() + d.Charge.Bytes());
                        }
                        EXPECT_EQ(a.Budget().InUse(), a.TotalCapacity());
                        EXPECT_EQ(a.TotalCapacity(), a.BufferCapacity(1));
                    };
                    feed(0, k);
                    feed(k, tc.stream.size());
                    EXPECT_EQ(got, tc.messages);
                    EXPECT_EQ(a.BufferedBytes(1), 0u);
                    EXPECT_LE(a.BufferCapacity(1), transport::kReassemblyKeepCapacity) << "a large block went back";
                    a.Close(1);
                    EXPECT_EQ(a.Budget().InUse(), 0u);
                }
            }
        }
    }
}

TEST_F(BudgetedAssembler, ConnectionThatHoldsOneByteHoldsASmallBuffer) {
    const auto big = Datagram(u"big", std::u16string(100 * KiB, u'x'));  // 100-200 KiB payload
    const auto next = Datagram(u"next");
    // The large datagram arrives in pieces, then the first byte of the next one.
    for (size_t at = 0; at < big.size(); at += 16 * KiB) ASSERT_TRUE(Feed(1, big, at, 16 * KiB));
    ASSERT_TRUE(Feed(1, next, 0, 1));
    EXPECT_GE(a.BufferCapacity(1), big.size());
    EXPECT_EQ(a.Budget().InUse(), a.TotalCapacity()) << "reassembly is charged by capacity";
    TReceivedDatagram d;
    ASSERT_EQ(a.TakeNext(1, d), TConnectionAssembler::TTake::Datagram);
    d = TReceivedDatagram{};
    EXPECT_EQ(a.BufferedBytes(1), 1u);
    EXPECT_LE(a.BufferCapacity(1), transport::kReassemblyKeepCapacity) << "the capacity went back";
    EXPECT_EQ(a.Budget().InUse(), a.TotalCapacity());
    ASSERT_TRUE(Feed(1, next, 1));
    ASSERT_EQ(a.TakeNext(1, d), TConnectionAssembler::TTake::Datagram);
    EXPECT_EQ(MessageOf(d.SAData), u"next");
}

// A large datagram that arrives in pieces is appended where its first bytes lie: the bytes held
// move at most once (into a block with room for the whole datagram), and the buffer commits only
// what arrived.
TEST_F(BudgetedAssembler, LargeDatagramInPiecesMovesItsBytesAtMostOnce) {
    const auto big = Datagram(u"big", std::u16string(300 * KiB, u'x'));
    const size_t first = 200 * KiB, piece = 16 * KiB;
    const struct {
        const char* name;
        int firstKind;  // 0: copied in; 1: a reader's grown block with room to spare; 2: a block of exactly its bytes
        size_t moves;
    } cases[] = {{"CopiedPieces", 0, 0}, {"ReadersGrownBlockFirst", 1, 0}, {"ExactBlockFirst", 2, 1}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        if (tc.firstKind == 0) {
            ASSERT_TRUE(Feed(1, big, 0, first));
        } else {
            TByteBlock block = tc.firstKind == 1 ? TByteBlock(4 * MiB, first) : TByteBlock::OnHeap(first, first);
            std::memcpy(block.data(), big.data(), first);
            ASSERT_TRUE(a.Append(1, std::move(block)));
        }
        const uint8_t* at = a.BufferData(1);
        size_t moves = 0;
        for (size_t from = first; from < big.size(); from += piece) {
            ASSERT_TRUE(Feed(1, big, from, piece));
            if (a.BufferData(1) != at) ++moves;
            at = a.BufferData(1);
            EXPECT_LE(a.BufferCapacity(1), a.BufferedBytes(1) + pages::Size()) << "committed beyond what arrived";
            EXPECT_EQ(a.Budget().InUse(), a.TotalCapacity());
        }
        EXPECT_EQ(moves, tc.moves);
        TReceivedDatagram d;
        ASSERT_EQ(a.TakeNext(1, d), TConnectionAssembler::TTake::Datagram);
        EXPECT_EQ(MessageOf(d.SAData), u"big");
        EXPECT_EQ(d.SAData.ArrayRef().Get(1).ToText().size(), 300 * KiB);
        d = TReceivedDatagram{};
        a.Close(1);
        EXPECT_EQ(a.Budget().InUse(), 0u);
    }
}

TEST_F(BudgetedAssembler, DecodedValueIsChargedAndOneThatWouldNotFitIsDroppedWithTheConnectionOpen) {
    struct TCase {
        int32_t nulls;
        TConnectionAssembler::TTake expected;
    };
    // 10,000 nulls decode to ~400 KB (fits beside the buffer); 100,000 to ~4 MB (does not).
    for (const TCase tc : {TCase{10000, TConnectionAssembler::TTake::Datagram},
                           TCase{100000, TConnectionAssembler::TTake::Dropped}}) {
        SCOPED_TRACE(tc.nulls);
        const auto bytes = Concat({NullsDatagram(tc.nulls), Datagram(u"after")});
        ASSERT_TRUE(Feed(2, bytes));
        TReceivedDatagram d;
        ASSERT_EQ(a.TakeNext(2, d), tc.expected);
        if (tc.expected == TConnectionAssembler::TTake::Datagram) {
            ASSERT_EQ(d.SAData.ArrayRef().Count(), static_cast<size_t>(tc.nulls));
            EXPECT_GE(d.Charge.Bytes() + transport::kDecodeFreeBytes, tc.nulls * sizeof(Value))
                << "the decoded elements are paid for";
            EXPECT_EQ(a.Budget().InUse(), a.TotalCapacity() + d.Charge.Bytes());
        }
        d = TReceivedDatagram{};
        EXPECT_EQ(a.Budget().InUse(), a.TotalCapacity()) << "the decoded value's charge goes with it";
        ASSERT_EQ(a.TakeNext(2, d), TConnectionAssembler::TTake::Datagram) << "the stream goes on";
        EXPECT_EQ(MessageOf(d.SAData), u"after");
        EXPECT_FALSE(a.IsBroken(2));
    }
}

TEST_F(BudgetedAssembler, BytesAReaderPaidForNeverBreakTheConnection) {
    // Connection 2's reader pays for its head and for the next piece while there is room ...
    auto reader = a.Budget().Open();
    const auto head = Announce(4 * MiB, 40 * KiB);
    const std::vector<uint8_t> piece(32 * KiB, 1);
    // The last piece ends a byte into a page beyond what the buffer has: whole pages would cost
    // more than the reader paid for it.
    const size_t pageSlack = TByteBlock::CapacityFor(4 * MiB, head.size() + piece.size()) - head.size() - piece.size();
    const std::vector<uint8_t> last(pageSlack + 1 + 8 * KiB, 2);
    TBudgetCharge paidHead, paidPiece, paidLast;
    ASSERT_TRUE(a.Budget().TryCharge(reader, head.size(), paidHead));
    ASSERT_TRUE(a.Budget().TryCharge(reader, piece.size(), paidPiece));
    ASSERT_TRUE(a.Budget().TryCharge(reader, last.size(), paidLast));
    ASSERT_TRUE(a.Append(2, head.data(), head.size(), std::move(paidHead)));
    // ... then the rest of the shared part is taken by others.
    auto other = a.Budget().Open();
    TBudgetCharge hog;
    ASSERT_TRUE(a.Budget().TryCharge(other, a.Budget().Room(*other), hog));
    ASSERT_TRUE(Feed(3, head));  // within connection 3's floor
    // Unpaid bytes past the floor do not fit: that connection is refused.
    EXPECT_FALSE(a.Append(3, piece.data(), piece.size()));
    EXPECT_TRUE(a.IsBroken(3));
    // The paid piece is taken: the buffer grows by what it needs (in whole pages at most), not
    // towards the datagram.
    ASSERT_TRUE(a.Append(2, piece.data(), piece.size(), std::move(paidPiece)));
    EXPECT_FALSE(a.IsBroken(2));
    EXPECT_GE(a.BufferCapacity(2), head.size() + piece.size());
    EXPECT_LE(a.BufferCapacity(2), TByteBlock::CapacityFor(4 * MiB, head.size() + piece.size()));
    EXPECT_EQ(a.Budget().InUse(), a.TotalCapacity() + hog.Bytes() + paidLast.Bytes());
    // Then the buffer takes exactly what the bytes need.
    ASSERT_TRUE(a.Append(2, last.data(), last.size(), std::move(paidLast)));
    EXPECT_FALSE(a.IsBroken(2));
    EXPECT_EQ(a.BufferCapacity(2), head.size() + piece.size() + last.size());
    EXPECT_EQ(a.BufferedBytes(2), head.size() + piece.size() + last.size());
    EXPECT_EQ(a.Budget().InUse(), a.TotalCapacity() + hog.Bytes());
    hog.Reset();
}

TEST_F(BudgetedAssembler, StallPolicyClosesOnlyIncompleteDatagramsThatHoldSharedBytesAndStopped) {
    const auto t0 = TClock::now();
    ASSERT_TRUE(Feed(1, Announce(4 * MiB, 300 * KiB)));  // holds shared bytes, stops growing at t0
    ASSERT_TRUE(Feed(2, Announce(4 * MiB, 30 * KiB)));   // within its floor
    struct TCase {
        const char* name;
        std::chrono::seconds waitingSinceAfterT0;
        std::chrono::seconds nowAfterT0;
        bool closes;
    };
    for (const TCase tc : {TCase{"readers have not waited long enough", 10s, 35s, false},
                           TCase{"not stalled long enough", 0s, 20s, false},
                           TCase{"stalled while readers waited", 1s, 32s, true}}) {
        SCOPED_TRACE(tc.name);
        const auto closed = a.ReclaimStalled(t0 + tc.nowAfterT0, t0 + tc.waitingSinceAfterT0, 30s);
        EXPECT_EQ(closed, tc.closes ? std::vector<uint64_t>{1} : std::vector<uint64_t>{});
        EXPECT_EQ(a.IsBroken(1), tc.closes);
    }
    EXPECT_FALSE(a.IsBroken(2)) << "a connection within its floor holds no one back";
    EXPECT_EQ(a.BufferedBytes(1), 0u);
}

// The whole path with the real limits: stalled clients hold the shared part, a reader waits for
// room; the host's thread, woken by the waiting reader, closes the stalled connections once the
// stall time has passed, and the reader's bytes go through.
TEST(StallPolicy, StalledConnectionsAreClosedWhileAReaderWaitsAndItsBytesGoThrough) {
    struct TServices {
        TServices() {
            BaseUnitInit();
            BaseServicesInit();
        }
        ~TServices() { BaseServicesDone(); }
    } services;
    TCapturedLog log;
    TRecordingUnit unit;
    const std::vector<std::u16string>& got = unit.got;
    unit.SetStallTimeout(300ms);
    for (int32_t slot = 1; slot <= 3; ++slot) unit.ConnectionSlots().Name(static_cast<uint64_t>(slot), slot);
    std::atomic<int> wakes{0};
    unit.Budget().SetOnStarved([&] { ++wakes; });

    // Three clients stop part-way through 64 MiB datagrams. A buffer commits only what arrived,
    // so they hold 60 + 60 + 24 MiB: the whole shared part.
    const std::vector<uint8_t> piece(4 * MiB, 0x33);
    for (uint64_t c = 1; c <= 3; ++c) {
        auto head = Announce(kMaxDatagramPayload, 0);
        ASSERT_TRUE(unit.Handoff().PushData(c, head.data(), head.size()));
        for (size_t held = 0; held < (c < 3 ? 60 : 24) * MiB; held += piece.size()) {
            ASSERT_TRUE(unit.Handoff().PushData(c, piece.data(), piece.size()));
            unit.WMDataAvailable();
        }
    }
    ASSERT_TRUE(unit.broken.empty());
    ASSERT_LT(unit.Budget().Room(*unit.Budget().Open()), transport::kReadBufferCap) << "the shared part is used up";

    // A good client's reader needs room for a large message and waits.
    auto account = unit.Budget().Open();
    TBudgetCharge paid;
    std::atomic<bool> cancel{false};
    auto reader = std::async(std::launch::async,
                             [&] { return unit.Budget().Charge(account, transport::kReadBufferCap, paid, &cancel); });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (reader.wait_for(20ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline)
        unit.WMDataAvailable();  // what the waiting reader's wake-ups run
    cancel = true;
    unit.Budget().NotifyWaiters();
    ASSERT_TRUE(reader.get()) << "the reader got its room";
    EXPECT_GT(wakes.load(), 0);
    std::sort(unit.broken.begin(), unit.broken.end());
    EXPECT_EQ(unit.broken, (std::vector<uint64_t>{1, 2, 3})) << "the stalled connections were closed";
    std::vector<std::string> lines = log.Take();
    std::sort(lines.begin(), lines.end());
    const std::string pipe = "pipe " + Utf16ToUtf8(PipeName()) + ", slot ";
    const std::string why = ": connection closed: stalled for 300 ms inside a datagram while others waited for memory";
    EXPECT_EQ(lines, (std::vector<std::string>{pipe + "1" + why, pipe + "2" + why, pipe + "3" + why}));

    const auto good = Datagram(u"good");
    TByteBlock bytes = TByteBlock::CopyOf(good.data(), good.size());
    paid.Release(paid.Bytes() - bytes.capacity());
    ASSERT_TRUE(unit.Handoff().PushData(9, std::move(bytes), std::move(paid)));
    unit.WMDataAvailable();
    EXPECT_EQ(got, std::vector<std::u16string>{u"good"});

    for (uint64_t c : {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{9}}) unit.Handoff().PushClosed(c);
    unit.WMDataAvailable();
    EXPECT_EQ(unit.Budget().InUse(), 0u);
}

}  // namespace
}  // namespace veltrane
