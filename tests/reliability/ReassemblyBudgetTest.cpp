// The shared reassembly budget: many hostile connections that each hold an incomplete large
// datagram cannot make the host's process hold more than the budget, and cannot starve clients
// that send ordinary datagrams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DatagramBytes.h"
#include "RecordingUnit.h"
#include "transport/ConnectionAssembler.h"
#include "transport/npCommonUnit.h"

namespace veltrane {
namespace {

using namespace veltrane::testing;

// The head of a datagram that announces payloadSize bytes, followed by `have` of them.
std::vector<uint8_t> Announce(int32_t payloadSize, size_t have) {
    auto d = RawDatagram({}, 0, 0, kContainerValue, payloadSize);
    d.resize(d.size() + have, 0x55);
    return d;
}

// Small numbers, same rule: 2 KiB shared beyond a floor of 512 bytes each. Every test ends
// with the budget back at zero once its connections have ended.
class SmallBudget : public ::testing::Test {
protected:
    void TearDown() override {
        for (uint64_t c = 0; c <= 32; ++c) a.Close(c);
        EXPECT_EQ(a.Budget().InUse(), 0u);
        EXPECT_EQ(a.TotalCapacity(), 0u);
    }
    TConnectionAssembler a{2048, 512};
    bool Feed(uint64_t c, const std::vector<uint8_t>& bytes) { return a.Append(c, bytes.data(), bytes.size()); }
    size_t Drain(uint64_t c) {
        size_t n = 0;
        TReceivedDatagram d;
        for (;;) {
            const auto t = a.TakeNext(c, d);
            if (t == TConnectionAssembler::TTake::Datagram) ++n;
            if (t == TConnectionAssembler::TTake::NeedMore || t == TConnectionAssembler::TTake::Broken) return n;
        }
    }
};

TEST_F(SmallBudget, EveryConnectionKeepsItsAllowanceWhateverTheOthersHold) {
    ASSERT_EQ(a.SharedBytesLimit(), 2048u);
    ASSERT_TRUE(Feed(1, Announce(100000, 512 + 2048 - 24)));  // takes the whole shared part
    EXPECT_EQ(a.SharedBytesInUse(), 2048u);
    for (uint64_t c = 2; c <= 20; ++c) {  // more connections than reserved, each within its allowance
        EXPECT_TRUE(Feed(c, Announce(1000, 400))) << c;
        EXPECT_FALSE(a.IsBroken(c));
    }
    // Ordinary datagrams still pass through a connection while the budget is used up.
    ASSERT_TRUE(Feed(21, Concat({Datagram(u"a"), Datagram(u"b"), Datagram(u"c")})));
    EXPECT_EQ(Drain(21), 3u);
}

TEST_F(SmallBudget, ConnectionThatWouldOverdrawIsBrokenAndItsBytesGiveBack) {
    ASSERT_TRUE(Feed(1, Announce(100000, 1500)));
    ASSERT_TRUE(Feed(2, Announce(100000, 1000)));  // 1524 + 1024: 1012 + 512 of the 2048 shared
    const size_t before = a.TotalBufferedBytes();
    EXPECT_FALSE(Feed(2, std::vector<uint8_t>(600, 1)));  // 512 + 600 more would be 2124
    EXPECT_TRUE(a.IsBroken(2));
    EXPECT_EQ(a.BufferedBytes(2), 0u);
    EXPECT_EQ(a.TotalBufferedBytes(), before - 1024);
    EXPECT_TRUE(Feed(2, Datagram(u"late")));  // ignored until the connection ends
    EXPECT_EQ(a.BufferedBytes(2), 0u);
    EXPECT_FALSE(a.IsBroken(1));
    // The end of the connection clears its mark; a fresh stream under the id is served again.
    a.Close(2);
    EXPECT_TRUE(Feed(2, Datagram(u"fresh")));
    EXPECT_EQ(Drain(2), 1u);
}

TEST_F(SmallBudget, BudgetReturnsWhenTheDatagramCompletesOrTheConnectionEnds) {
    struct TCase {
        const char* name;
        bool complete;  // the hoarder finishes its datagram; otherwise it disconnects
    };
    for (const TCase& tc : {TCase{"completes", true}, TCase{"disconnects", false}}) {
        SCOPED_TRACE(tc.name);
        TConnectionAssembler b{2048, 512};
        const auto big = RawDatagram(Encode(Value::UString(std::u16string(2200, u'x'))));  // 2.2 KB payload
        ASSERT_GT(big.size(), 2048u);
        ASSERT_TRUE(b.Append(1, big.data(), big.size() - 10));
        // A second large datagram does not fit beside it.
        std::vector<uint8_t> other(big.begin(), big.end() - 10);
        EXPECT_FALSE(b.Append(2, other.data(), other.size()));
        if (tc.complete) {
            ASSERT_TRUE(b.Append(1, big.data() + big.size() - 10, 10));
            TReceivedDatagram d;
            ASSERT_EQ(b.TakeNext(1, d), TConnectionAssembler::TTake::Datagram);
        } else {
            b.Close(1);
        }
        EXPECT_EQ(b.TotalBufferedBytes(), 0u);
        EXPECT_EQ(b.SharedBytesInUse(), 0u);
        EXPECT_TRUE(b.Append(3, big.data(), big.size())) << "the freed budget is usable again";
        b.Close(3);
        EXPECT_EQ(b.Budget().InUse(), 0u);
    }
}

// The real limits through the datagram layer: hostile connections announce the largest datagram
// and never finish it, while a good connection keeps sending.
TEST(ReassemblyBudget, HostileLargeDatagramsAreCutAtTheBudgetAndGoodDataFlows) {
    TRecordingUnit unit;
    const std::vector<std::u16string>& got = unit.got;

    const std::vector<uint8_t> filler(transport::kReadPieceSize, 0x77);
    const auto head = Announce(kMaxDatagramPayload, 0);
    const uint64_t kGood = 1000;
    int sent = 0;
    for (uint64_t c = 1; c <= 4; ++c) {
        ASSERT_TRUE(unit.Handoff().PushData(c, head.data(), head.size()));
        for (size_t held = head.size(); held + filler.size() < static_cast<size_t>(transport::kMaxDatagramSize);
             held += filler.size()) {
            ASSERT_TRUE(unit.Handoff().PushData(c, filler.data(), filler.size()));
            if (held % (4 << 20) == 0) {
                const auto d = Datagram(u"good" + UIntText(static_cast<uint64_t>(sent++)));
                ASSERT_TRUE(unit.Handoff().PushData(kGood, d.data(), d.size()));
            }
            unit.WMDataAvailable();
            ASSERT_LE(unit.Budget().SharedInUse(), transport::kSharedByteBudget);
        }
    }
    // Two 64 MiB datagrams fit into the 144 MiB shared part; the third is cut, the fourth too.
    EXPECT_EQ(unit.broken, (std::vector<uint64_t>{3, 4}));
    EXPECT_LE(unit.Assembler().TotalCapacity(), transport::kSharedByteBudget + 2 * transport::kConnectionByteFloor);
    ASSERT_EQ(got.size(), static_cast<size_t>(sent));
    for (int i = 0; i < sent; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], u"good" + UIntText(static_cast<uint64_t>(i)));
    for (uint64_t c : {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{4}, kGood}) unit.Handoff().PushClosed(c);
    unit.WMDataAvailable();
    EXPECT_EQ(unit.Assembler().TotalBufferedBytes(), 0u);
    EXPECT_EQ(unit.Budget().InUse(), 0u);
}

}  // namespace
}  // namespace veltrane
