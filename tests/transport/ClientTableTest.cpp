// The client table without pipes: slot numbering, reservation until the serving thread ends,
// and writes to live clients that fail or never complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "base/Exceptions.h"
#include "transport/npServerClients.h"
#include "transport/npServerUnit.h"

namespace veltrane {
namespace {

using namespace std::chrono_literals;

// A writer with three behaviours: StartWrite records the bytes unless it fails at once; in
// NeverCompletes, FinishWrite really sleeps until the deadline the table passes, then counts a
// cancellation and reports failure.
class TFakeWriter : public IClientWriter {
public:
    enum class TMode { Completes, FailsAtOnce, NeverCompletes };
    explicit TFakeWriter(TMode m = TMode::Completes) : mode(m) {}
    bool StartWrite(const void* p, int32_t n) override {
        if (mode == TMode::FailsAtOnce) return false;
        last.assign(static_cast<const char*>(p), static_cast<const char*>(p) + n);
        return true;
    }
    bool FinishWrite(std::chrono::steady_clock::time_point deadline) override {
        if (mode != TMode::NeverCompletes) return true;
        std::this_thread::sleep_until(deadline);  // then cancelled
        ++cancelled;
        return false;
    }
    TMode mode;
    std::string last;
    int cancelled = 0;
};

// Slots are numbered from 1 and capped at 100; sending to a table with no clients returns 0.
TEST(ClientTable, EmptyTable) {
    TnpServerClients t;
    EXPECT_EQ(t.NextIndex(), 1);
    EXPECT_EQ(t.LiveCount(), 0);
    EXPECT_EQ(t.MaxCount(), 100);
    EXPECT_EQ(t.SendBufferToAlive("x", 1), 0);
}

TEST(ClientTable, LowestFreeSlotAndCounts) {
    TnpServerClients t;
    TFakeWriter w;
    // AddNew hands out the lowest free slot, so three registrations get 1, 2 and 3.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t.AddNew(&w), i + 1);
    // Die ends a slot's liveness but keeps it reserved; only Release frees it for reuse, so slot 2
    // is skipped until then.
    t.Die(2);
    EXPECT_EQ(t.LiveCount(), 2);
    EXPECT_EQ(t.NextIndex(), 4) << "a slot whose thread still runs is not handed out";
    t.Release(2);
    EXPECT_EQ(t.NextIndex(), 2);
    EXPECT_EQ(t.AddNew(&w), 2);
}

TEST(ClientTable, AllSlotsTakenThenOneReleased) {
    TnpServerClients t;
    TFakeWriter w;
    // All 100 slots are filled; after that, NextIndex and AddNew both return -1, and Die alone
    // still frees nothing.
    for (int i = 1; i <= 100; ++i) ASSERT_EQ(t.AddNew(&w), i);
    EXPECT_EQ(t.NextIndex(), -1);
    EXPECT_EQ(t.AddNew(&w), -1);
    t.Die(57);
    EXPECT_EQ(t.NextIndex(), -1);
    t.Release(57);
    EXPECT_EQ(t.AddNew(&w), 57);
}

TEST(ClientTable, OutOfRangeAndFreeSlotsAreLeftAlone) {
    TnpServerClients t;
    TFakeWriter w;
    t.AddNew(&w);
    // Indices outside 1..100, including 0 and negatives, are ignored by Die and Release; Die on a
    // free slot does not reserve it.
    for (int i : {0, 101, -1, 1000}) {
        t.Die(i);
        t.Release(i);
        EXPECT_FALSE(t.IsLive(i));
    }
    t.Die(5);  // free slot
    EXPECT_FALSE(t.IsReserved(5));
    EXPECT_EQ(t.LiveCount(), 1);
}

TEST(ClientTable, FailingOrStuckClientsStopBeingLiveOthersReceive) {
    TnpServerClients t;
    // One writer for each behaviour: two that complete, one that fails at StartWrite and one that
    // never finishes.
    TFakeWriter ok1, closing(TFakeWriter::TMode::FailsAtOnce), stuck(TFakeWriter::TMode::NeverCompletes), ok2;
    EXPECT_EQ(t.AddNew(&ok1), 1);
    EXPECT_EQ(t.AddNew(&closing), 2);
    EXPECT_EQ(t.AddNew(&stuck), 3);
    EXPECT_EQ(t.AddNew(&ok2), 4);
    // The send still returns 0 after two clients failed; the stuck client waits out the 50 ms
    // deadline once, and both failed slots stop being live.
    EXPECT_EQ(t.SendBufferToAlive("hello", 5, 50ms), 0);
    EXPECT_EQ(ok1.last, "hello");
    EXPECT_EQ(ok2.last, "hello");
    EXPECT_EQ(stuck.cancelled, 1);
    EXPECT_FALSE(t.IsLive(2));
    EXPECT_FALSE(t.IsLive(3));
    EXPECT_TRUE(t.IsReserved(3)) << "its serving thread still owns the slot";
    EXPECT_EQ(t.LiveCount(), 2);
    // The second send skips slots that are no longer live, so the stuck writer is not waited on
    // again.
    EXPECT_EQ(t.SendBufferToAlive("again", 5, 50ms), 0);
    EXPECT_EQ(stuck.cancelled, 1) << "a dead slot is not written to again";
}

TEST(ClientTable, ConcurrentRegistrationsNeverShareASlot) {
    TnpServerClients t;
    TFakeWriter w;
    std::vector<std::thread> threads;
    std::vector<std::vector<int32_t>> got(4);
    // Four threads make 25 registrations each, exactly the 100 slots; a set of 100 distinct values
    // from 1 to 100 shows no slot was handed out twice and none failed with -1.
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            for (int i = 0; i < 25; ++i) got[k].push_back(t.AddNew(&w));
        });
    for (auto& th : threads) th.join();
    std::set<int32_t> all;
    for (auto& g : got) all.insert(g.begin(), g.end());
    EXPECT_EQ(all.size(), 100u);
    EXPECT_EQ(*all.begin(), 1);
    EXPECT_EQ(*all.rbegin(), 100);
}

// ServerLock outside the unit's lifetime: the listener's two table steps report the fixed
// source and lines hosts know, everything else this unit's source relative to the checkout.
TEST(ServerLock, AssertionTextsNameTheirSource) {
    // After TransportUnitDone, each ServerLock call must raise EAssertionFailed; TransportUnitInit
    // afterwards sets the unit up again for the tests that follow.
    TransportUnitDone();
    const struct {
        TServerLockUser user;
        std::u16string_view start;
    } cases[] = {
        {TServerLockUser::ClientNextIndex,
         u"Assertion failure (NativeComponent\\NamedPipeCommunication\\npServerUnit, line 370)"},
        {TServerLockUser::ClientDie, u"Assertion failure (NativeComponent\\NamedPipeCommunication\\npServerUnit, line 327)"},
        {TServerLockUser::Server, u"Assertion failure (src/transport/npServerUnit.cpp, line "},
    };
    for (const auto& c : cases) {
        try {
            ServerLock(c.user);
            ADD_FAILURE() << "no assertion for user " << static_cast<int>(c.user);
        } catch (const EAssertionFailed& e) {
            // Only the prefix is compared because the Server case's line number is left open;
            // every message must still end with the closing parenthesis.
            EXPECT_EQ(e.Message().substr(0, c.start.size()), c.start) << e.what();
            EXPECT_EQ(e.Message().back(), u')') << e.what();
        }
    }
    TransportUnitInit();
}

}  // namespace
}  // namespace veltrane
