// The bridge component in-process: received values become host events, a host that refuses
// events loses none of them, and a full backlog holds the clients back. Bytes go into the
// server's hand-off as a reader thread would put them; the test plays the window's messages
// (WMDataAvailable for the data wake-up, TimerTick for the retry timer).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BridgeCases.h"
#include "CapturedLog.h"
#include "hostkit/HostObjects.h"
#include "addin/HostTables.h"
#include "base/Exceptions.h"
#include "bridge/LibraryLifecycle.h"
#include "bridge/uNativeObj.h"
#include "transport/TransportLimits.h"
#include "transport/uServerNP.h"

namespace veltrane {
namespace {

using namespace bridgetest;
using testing::TCapturedLog;
using hostkit::HostEvent;
using hostkit::HostVariants;
using hostkit::TestConnection;
using hostkit::TestMemoryManager;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The library as it is after load: format settings fixed, transport state made.
class LibraryEnvironment : public ::testing::Environment {
public:
    void SetUp() override { LibraryInitialize(); }
    void TearDown() override { LibraryFinalize(); }
};
const auto* const kLibrary = ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

// A server whose listeners are never started: its hand-off and window stand in for the pipes.
class TOfflineNativeObj : public TSPNativeObj {
public:
    int starts = 0;

protected:
    void StartListening(TServerNP&) override { ++starts; }
};

class TUnstartableNativeObj : public TSPNativeObj {
public:
    int starts = 0;

protected:
    void StartListening(TServerNP&) override {
        ++starts;
        throw Exception(u"no pipe");
    }
};

template <class TObj>
class BridgeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        obj_ = std::make_unique<TObj>();
        ASSERT_TRUE(obj_->setMemManager(static_cast<IMemoryManager>(memory_.Object())));
        ASSERT_TRUE(obj_->Init(static_cast<IAddInDefBase>(connection_.Object())));
    }
    void TearDown() override {
        obj_.reset();
        EXPECT_THAT(connection_.Violations(), IsEmpty());
        EXPECT_THAT(memory_.Violations(), IsEmpty());
        EXPECT_EQ(memory_.LiveCount(), 0u) << "host memory left allocated";
    }

    // Calls a method by name as a function; nullopt when the call failed.
    std::optional<std::u16string> Call(const std::u16string& name) {
        const uint32_t num = obj_->FindMethod(name.c_str());
        EXPECT_NE(num, kHostNotFound) << hostkit::ToUtf8(name);
        HostVariants ret(memory_, 1);
        if (!obj_->CallAsFunc(num, reinterpret_cast<_tVariant*>(ret.data()), nullptr, 0)) return std::nullopt;
        return ret[0].vt == hostkit::code::PWStr ? hostkit::TextOf(ret[0]) : std::u16string();
    }

    // Hands a datagram to the server as a reader thread of connection c does.
    void Send(const Value& v, uint64_t c = 1) {
        const auto bytes = ValueDatagram(v);
        ASSERT_TRUE(obj_->Server()->Handoff().PushData(c, bytes.data(), bytes.size()));
    }
    void Deliver() { obj_->Server()->WMDataAvailable(); }
    void Tick() { obj_->Server()->TimerTick(); }

    TestMemoryManager memory_;
    TestConnection connection_{&memory_};
    std::unique_ptr<TObj> obj_;
};

using BridgeUnit = BridgeFixture<TOfflineNativeObj>;

std::string PipeLine(const std::string& what) { return "pipe " + Utf16ToUtf8(PipeName()) + ": " + what; }
std::string SlotLine(int32_t slot, const std::string& what) {
    return "pipe " + Utf16ToUtf8(PipeName()) + ", slot " + std::to_string(slot) + ": " + what;
}

// ---- what a received value becomes ----

class BridgeData : public BridgeUnit, public ::testing::WithParamInterface<DataCase> {};

TEST_P(BridgeData, ValueBecomesEventOrNoneAndLaterDatagramsStillArrive) {
    ASSERT_TRUE(Call(u"Release"));
    obj_->Server()->ConnectionSlots().Name(1, 4);
    TCapturedLog log;
    Send(GetParam().value);
    Send(EventValue(u"after", u"ok"));
    Deliver();
    std::vector<HostEvent> expected;
    if (GetParam().event) expected.push_back(*GetParam().event);
    expected.push_back(Ev(u"after", u"ok"));
    EXPECT_EQ(connection_.Events(), expected);
    EXPECT_EQ(obj_->BacklogSize(), 0u);
    // A value without an event says why, once, naming the client.
    std::vector<std::string> lines;
    if (GetParam().why) lines.push_back(SlotLine(4, std::string("datagram dropped: no event: ") + GetParam().why));
    EXPECT_EQ(log.Take(), lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, BridgeData, ::testing::ValuesIn(DataCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BridgeUnit, EachEventAsksForDepth100ThenRaisesAndReleasesItsCopies) {
    ASSERT_TRUE(Call(u"Release"));
    connection_.ClearCalls();
    Send(EventValue(u"m", u"d"));
    Deliver();
    const auto calls = connection_.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].entry, "SetEventBufferDepth");
    EXPECT_THAT(calls[0].ints, ElementsAre(100));
    EXPECT_EQ(calls[1].entry, "ExternalEvent");
    EXPECT_THAT(calls[1].texts, ElementsAre(u"VeltraneAxNative", u"m", u"d"));
    for (const void* block : calls[1].textBlocks) EXPECT_FALSE(memory_.IsLive(block));
}

// ---- a host that refuses events ----

// Sends, drains and ticks in an interleaved script against a host whose queue holds two
// events: whatever the host refused arrives later, and nothing overtakes a refused event.
TEST_F(BridgeUnit, RefusedEventsArriveLaterInTheOrderSent) {
    ASSERT_TRUE(Call(u"Release"));
    connection_.SetEventCapacity(2);
    std::vector<HostEvent> sent, received;
    size_t next = 0;
    auto send = [&](size_t n) {
        for (size_t i = 0; i < n; ++i, ++next) {
            Send(EventValue(u"event", Num(next)));
            sent.push_back(Ev(u"event", Num(next)));
        }
        Deliver();
    };
    auto drain = [&] {
        for (auto& e : connection_.DrainEvents()) received.push_back(e);
    };

    send(5);  // 2 accepted, 3 wait
    EXPECT_EQ(obj_->BacklogSize(), 3u);
    EXPECT_TRUE(obj_->Server()->TimerActive());
    Tick();  // still full: nothing moves
    EXPECT_EQ(obj_->BacklogSize(), 3u);
    drain();
    send(1);  // the host has room, but event 5 must wait behind 2..4
    EXPECT_EQ(connection_.EventCount(), 0u);
    Tick();  // 2 and 3
    drain();
    Tick();  // 4 and 5
    drain();
    EXPECT_EQ(obj_->BacklogSize(), 0u);
    Tick();
    EXPECT_FALSE(obj_->Server()->TimerActive()) << "the timer runs only while events wait";
    send(1);  // accepted at once again
    drain();

    EXPECT_EQ(received, sent);
    EXPECT_GT(connection_.RefusedEventCount(), 0u);
}

TEST_F(BridgeUnit, FullBacklogStopsTakingDataUntilTheHostCatchesUp) {
    ASSERT_TRUE(Call(u"Release"));
    connection_.SetEventCapacity(0);
    constexpr size_t kExtra = 50;
    const size_t total = TSPNativeObj::kEventBacklogLimit + kExtra;
    for (size_t i = 0; i < total; ++i) Send(EventValue(u"e", Num(i)), 1 + i % 3);
    TCapturedLog log;
    Deliver();

    EXPECT_EQ(obj_->BacklogSize(), TSPNativeObj::kEventBacklogLimit) << "the backlog is bounded";
    EXPECT_TRUE(obj_->Server()->DeliveryPaused());
    EXPECT_THAT(log.Take(), ElementsAre(PipeLine("delivery paused: the host refuses events; waiting events: 1000 (" +
                                                 std::to_string(obj_->BacklogBytes()) + " bytes)")));
    EXPECT_GT(obj_->Server()->Handoff().QueuedChunks(), 0u) << "the rest waits in the transport";
    Deliver();  // a stray wake-up while paused takes nothing
    EXPECT_EQ(obj_->BacklogSize(), TSPNativeObj::kEventBacklogLimit);

    connection_.SetEventCapacity(SIZE_MAX);
    Tick();
    EXPECT_EQ(obj_->BacklogSize(), 0u);
    EXPECT_FALSE(obj_->Server()->DeliveryPaused());
    EXPECT_THAT(log.Take(), ElementsAre(PipeLine("delivery resumed; waiting events: 0 (0 bytes)")));
    Deliver();  // the wake-up that resuming posted

    const auto events = connection_.Events();
    ASSERT_EQ(events.size(), total);
    // Per connection, events keep the order their client sent them in.
    std::vector<size_t> last(3, 0);
    std::vector<bool> seen(total, false);
    for (const auto& e : events) {
        const size_t i = std::stoul(hostkit::ToUtf8(e.data));
        ASSERT_LT(i, total);
        EXPECT_FALSE(seen[i]) << "event " << i << " twice";
        seen[i] = true;
        EXPECT_GE(i, last[i % 3]) << "event " << i << " overtook a later one of its client";
        last[i % 3] = i + 1;
    }
}

TEST_F(BridgeUnit, BacklogOfLargeTextsPausesAtItsByteBoundAndLosesNothing) {
    ASSERT_TRUE(Call(u"Release"));
    connection_.SetEventCapacity(0);
    const std::u16string text(256 * 1024, u'z');  // 512 KiB kept as UTF-16
    size_t sent = 0;
    while (!obj_->Server()->DeliveryPaused() && sent < TSPNativeObj::kEventBacklogLimit) {
        Send(EventValue(Num(sent++), text));
        Deliver();
    }
    ASSERT_TRUE(obj_->Server()->DeliveryPaused());
    EXPECT_LT(obj_->BacklogSize(), 40u) << "the byte bound, not the count, paused delivery";
    EXPECT_GE(obj_->BacklogBytes(), transport::kEventBacklogByteLimit);
    EXPECT_LT(obj_->BacklogBytes(), transport::kEventBacklogByteLimit + 2 * text.size() * sizeof(char16_t))
        << "one event past the bound at most";
    for (int i = 0; i < 4; ++i) Send(EventValue(Num(sent++), text));
    Deliver();
    EXPECT_EQ(obj_->Server()->Handoff().QueuedChunks(), 4u) << "the rest waits in the transport";

    connection_.SetEventCapacity(SIZE_MAX);
    for (int i = 0; i < 50 && connection_.EventCount() < sent; ++i) {
        Tick();
        Deliver();
    }
    const auto events = connection_.Events();
    ASSERT_EQ(events.size(), sent);
    for (size_t i = 0; i < sent; ++i) EXPECT_EQ(events[i].message, Num(i)) << "in the order they came";
    EXPECT_EQ(obj_->BacklogBytes(), 0u);
}

TEST_F(BridgeUnit, EventWithoutHostMemoryIsOfferedAgain) {
    ASSERT_TRUE(Call(u"Release"));
    memory_.FailNextAllocations(2);  // the source copy, then the message copy on the first offer
    Send(EventValue(u"m", u"d"));
    Deliver();
    EXPECT_EQ(connection_.EventCount(), 0u);
    EXPECT_EQ(obj_->BacklogSize(), 1u);
    Tick();
    Tick();
    EXPECT_THAT(connection_.Events(), ElementsAre(Ev(u"m", u"d")));
}

TEST_F(BridgeUnit, DestroyOffersWaitingEventsOnceThenDropsWhatIsStillRefused) {
    ASSERT_TRUE(Call(u"Release"));
    connection_.SetEventCapacity(1);
    for (size_t i = 0; i < 4; ++i) Send(EventValue(u"e", Num(i)));
    Deliver();
    ASSERT_EQ(obj_->BacklogSize(), 3u);
    connection_.DrainEvents();
    connection_.SetEventCapacity(2);
    TCapturedLog log;
    ASSERT_TRUE(Call(u"Destroy"));
    EXPECT_EQ(obj_->Server(), nullptr);
    EXPECT_THAT(connection_.Events(), ElementsAre(Ev(u"e", u"1"), Ev(u"e", u"2")));
    EXPECT_EQ(obj_->BacklogSize(), 0u);
    EXPECT_THAT(log.Take(), ElementsAre(::testing::StartsWith(
                                PipeLine("refused events dropped: the component stops; waiting events: 1 ("))));
}

TEST_F(BridgeUnit, DestroyingTheObjectWithWaitingEventsCallsNoHost) {
    ASSERT_TRUE(Call(u"Release"));
    connection_.SetEventCapacity(0);
    Send(EventValue(u"m", u"d"));
    Deliver();
    ASSERT_EQ(obj_->BacklogSize(), 1u);
    connection_.ClearCalls();
    obj_.reset();
    EXPECT_THAT(connection_.CallNames(), IsEmpty());
}

TEST_F(BridgeUnit, HostThatDestroysTheComponentInsideDestroysLastOfferLeavesNothingTouched) {
    // Guards: CallAsFunc/CallAsProc write nothing through the state of a component the host
    // destroyed inside the call.
    for (const bool asFunction : {true, false}) {
        SCOPED_TRACE(asFunction ? "CallAsFunc" : "CallAsProc");
        if (!obj_) SetUp();
        ASSERT_TRUE(Call(u"Release"));
        connection_.SetEventCapacity(0);
        Send(EventValue(u"m", u"d"));
        Deliver();
        ASSERT_EQ(obj_->BacklogSize(), 1u);
        connection_.SetEventCapacity(SIZE_MAX);
        connection_.SetOnEvent([&] { obj_.reset(); });  // as the host's DestroyObject would
        TSPNativeObj* const obj = obj_.get();
        const uint32_t destroy = obj->FindMethod(u"Destroy");
        HostVariants ret(memory_, 1);
        const bool answered = asFunction ? obj->CallAsFunc(destroy, reinterpret_cast<_tVariant*>(ret.data()), nullptr, 0)
                                         : obj->CallAsProc(destroy, nullptr, 0);
        connection_.SetOnEvent(nullptr);
        EXPECT_TRUE(answered);
        EXPECT_EQ(obj_, nullptr);
        EXPECT_THAT(connection_.DrainEvents(), ElementsAre(Ev(u"m", u"d")));
        const auto names = connection_.CallNames();
        EXPECT_EQ(std::count(names.begin(), names.end(), "AddError"), 0);
    }
}

// ---- server lifecycle ----

TEST_F(BridgeUnit, ReleaseKeepsOneServerAndDestroyLetsANewOneStart) {
    EXPECT_EQ(obj_->Server(), nullptr);
    ASSERT_TRUE(Call(u"Destroy")) << "Destroy without Release";
    const auto v1 = Call(u"Release");
    TServerNP* first = obj_->Server();
    const auto v2 = Call(u"release");
    ASSERT_TRUE(v1 && v2);
    EXPECT_EQ(*v1, *v2);
    EXPECT_EQ(obj_->Server(), first);
    EXPECT_EQ(obj_->starts, 1);
    ASSERT_TRUE(Call(u"ЗАВЕРШИТЬ"));
    EXPECT_EQ(obj_->Server(), nullptr);
    ASSERT_TRUE(Call(u"релиз"));
    EXPECT_NE(obj_->Server(), nullptr);
    EXPECT_EQ(obj_->starts, 2);
    // The new server delivers like the first.
    Send(EventValue(u"again", u"1"));
    Deliver();
    EXPECT_THAT(connection_.Events(), ElementsAre(Ev(u"again", u"1")));
}

using BridgeUnstartable = BridgeFixture<TUnstartableNativeObj>;

TEST_F(BridgeUnstartable, ReleaseThatCannotStartReportsAndKeepsNoServer) {
    EXPECT_FALSE(Call(u"Release"));
    EXPECT_EQ(obj_->Server(), nullptr) << "a later Release would answer success without a server";
    EXPECT_FALSE(Call(u"Release")) << "the second Release must try again";
    EXPECT_EQ(obj_->starts, 2);
    const auto names = connection_.CallNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "AddError"), 2);
}

}  // namespace
}  // namespace veltrane
