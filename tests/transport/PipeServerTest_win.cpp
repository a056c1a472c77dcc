// The pipe server on real named pipes under wine64: client threads and client processes,
// each test starting and destroying its own server (the pipe name is fixed).
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CapturedLog.h"
#include "ChildProcess_win.h"
#include "DatagramBytes.h"
#include "FaultPlan.h"
#include "PipeClient_win.h"
#include "base/BaseServices.h"
#include "base/BaseUnit.h"
#include "base/WideString.h"
#include "hostkit/MessagePump.h"
#include "transport/TransportLimits.h"
#include "transport/uServerNP.h"

namespace veltrane {
namespace {

using namespace std::chrono_literals;
using namespace veltrane::testing;
using ::testing::ElementsAre;

constexpr auto kBound = 20s;  // every wait ends: a fault shows as a failure, never a hang

// Keeps this thread's messages flowing (it owns the server's window) until pred holds.
bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound = kBound) {
    return hostkit::PumpUntil(pred, bound);
}

std::vector<uint8_t> Part(const std::vector<uint8_t>& v, size_t from, size_t to) {
    return std::vector<uint8_t>(v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(to));
}

bool PipeExists() { return TPipeClient::Exists(); }

class PipeServer : public ::testing::Test {
protected:
    void SetUp() override {
        BaseUnitInit();
        ASSERT_TRUE(BaseServicesInit());
        log = std::make_unique<TCapturedLog>();
        TransportUnitInit();
    }
    void TearDown() override {
        server.reset();
        TransportUnitDone();
        log.reset();
        BaseServicesDone();
    }
    // "pipe P: what", or with the client's slot "pipe P, slot N: what" (0: "slot ?").
    static std::string Line(const std::string& what, std::optional<int32_t> slot = std::nullopt) {
        std::string l = "pipe " + Utf16ToUtf8(PipeName());
        if (slot) l += ", slot " + (*slot ? std::to_string(*slot) : std::string("?"));
        return l + ": " + what;
    }
    // The diagnostic lines so far, once at least n have come (bounded).
    std::vector<std::string> Lines(size_t n) {
        std::vector<std::string> lines;
        PumpUntil([&] {
            for (auto& l : log->Take()) lines.push_back(std::move(l));
            return lines.size() >= n;
        });
        return lines;
    }
    void StartServer() {
        server = std::make_unique<TServerNP>();
        server->SetOnData([this](const Value& v, int32_t, int64_t) {
            got.push_back(MessageOf(v));
            if (v.IsArray()) data.push_back(v.ArrayRef().Get(1).ToText());
        });
        server->Start();
    }
    TPipeClient Connect() {
        auto c = TPipeClient::Connect();
        if (!c) throw std::runtime_error("no pipe instance");
        return std::move(*c);
    }
    bool WaitClients(int n) {
        return PumpUntil([&] { return server->ClientsCount() == n; });
    }
    bool WaitGot(size_t n) {
        return PumpUntil([&] { return got.size() >= n; });
    }

    std::unique_ptr<TCapturedLog> log;
    std::unique_ptr<TServerNP> server;
    std::vector<std::u16string> got, data;
};

TEST_F(PipeServer, ChunkCasesThroughARealPipe) {
    StartServer();
    auto c = Connect();
    const auto a = Datagram(u"a"), b = Datagram(u"b"), d = Datagram(u"d");
    ASSERT_TRUE(c.Write(Concat({a, b})));  // two datagrams in one message
    ASSERT_TRUE(c.Write(Part(a, 0, 10)));  // one datagram over three messages
    ASSERT_TRUE(c.Write(Part(a, 10, 40)));
    ASSERT_TRUE(c.Write(Part(a, 40, a.size())));
    ASSERT_TRUE(c.Write(Concat({RawDatagram({9, 9}, 0, 0, 0), d})));  // ContainerData 0 is skipped
    ASSERT_TRUE(WaitGot(4));
    EXPECT_THAT(got, ElementsAre(u"a", u"b", u"a", u"d"));
}

TEST_F(PipeServer, SlotsOneAndTwoThenAFreedSlotIsReused) {
    StartServer();
    auto c1 = std::make_unique<TPipeClient>(Connect());
    ASSERT_TRUE(WaitClients(1));
    auto c2 = Connect();
    ASSERT_TRUE(WaitClients(2));
    auto& t = server->ServerClients();
    EXPECT_TRUE(t.IsLive(1));
    EXPECT_TRUE(t.IsLive(2));
    c1.reset();
    ASSERT_TRUE(PumpUntil([&] { return server->ClientsCount() == 1 && !t.IsReserved(1); }));
    auto c3 = Connect();
    ASSERT_TRUE(WaitClients(2));
    EXPECT_TRUE(t.IsLive(1));
    ASSERT_TRUE(c3.Write(Datagram(u"from-3")));
    ASSERT_TRUE(WaitGot(1));
    EXPECT_THAT(got, ElementsAre(u"from-3"));
}

TEST_F(PipeServer, EventRecordInfoReachesEveryLiveClient) {
    StartServer();
    auto c1 = Connect();
    auto c2 = Connect();
    ASSERT_TRUE(WaitClients(2));
    server->EventRecordInfo(MessageArray(u"event", u"info"));
    for (auto* c : {&c1, &c2}) {
        auto m = c->Read();
        ASSERT_TRUE(m.has_value());
        ASSERT_GE(m->size(), 24u);
        const auto h = ReadDatagramHeader(m->data());
        EXPECT_EQ(h.DataType, 189);
        EXPECT_EQ(h.PacketNumber, 0);
        EXPECT_EQ(MessageOf(BufferToSAData(m->data() + 24, h.DataSize)), u"event");
    }
}

TEST_F(PipeServer, AnswerArrivesThroughThePipe) {
    StartServer();
    auto c = Connect();
    ASSERT_TRUE(WaitClients(1));
    auto peer = std::async(std::launch::async, [&] {
        auto m = c.Read();
        if (!m || m->size() < 24) return false;
        return c.Write(Datagram(u"answer", u"x", ReadDatagramHeader(m->data()).PacketNumber));
    });
    Value answer;
    EXPECT_EQ(server->SendDatagramm(MessageArray(u"question", u"q"), 1, &answer, 0), 0);
    EXPECT_EQ(MessageOf(answer), u"answer");
    ASSERT_EQ(peer.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(peer.get());
}

TEST_F(PipeServer, InterleavedSplitDatagramsFromTwoClients) {
    // Guards: each client's halves are joined only with each other, never across clients.
    StartServer();
    auto c1 = Connect();
    auto c2 = Connect();
    ASSERT_TRUE(WaitClients(2));
    const auto one = Datagram(u"one", u"1111111111"), two = Datagram(u"two", u"22222222222222222222");
    ASSERT_TRUE(c1.Write(Part(one, 0, 20)));
    Sleep(50);  // let the first half be handed over before the other client's
    ASSERT_TRUE(c2.Write(Part(two, 0, 30)));
    Sleep(50);
    ASSERT_TRUE(c1.Write(Part(one, 20, one.size())));
    ASSERT_TRUE(c2.Write(Part(two, 30, two.size())));
    ASSERT_TRUE(WaitGot(2));
    EXPECT_THAT(got, ::testing::UnorderedElementsAre(u"one", u"two"));
}

TEST_F(PipeServer, NegativeDataSizeClosesOnlyThatClient) {
    // Guards: a header whose 24 + DataSize is not positive breaks that stream; the host's thread
    // never spins on it.
    StartServer();
    auto bad = Connect();
    auto good = Connect();
    ASSERT_TRUE(WaitClients(2));
    ASSERT_TRUE(bad.Write(RawDatagram({}, 0, 0, kContainerValue, -24)));
    ASSERT_TRUE(PumpUntil([&] { return bad.Broken(); })) << "the broken stream's client is disconnected";
    ASSERT_TRUE(good.Write(Datagram(u"good")));
    ASSERT_TRUE(WaitGot(1));
    EXPECT_THAT(got, ElementsAre(u"good"));
    ASSERT_TRUE(WaitClients(1));
    EXPECT_THAT(Lines(1), ElementsAre(Line("connection closed: datagram size -24 out of range 0..67108840", 1)))
        << "the line names the slot of the client that sent it";
}

// An instance of the name that is not this server's stands for another process serving it.
TEST_F(PipeServer, ReleaseRefusedWhileAnotherServesTheNameSaysSo) {
    const std::u16string name = PipeName();
    win::TUniqueFile other(CreateNamedPipeW(reinterpret_cast<const wchar_t*>(name.c_str()),
                                            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                            4096, 4096, 0, nullptr));
    ASSERT_TRUE(other);
    EXPECT_THROW(StartServer(), Exception);
    EXPECT_THAT(log->Take(), ElementsAre(Line("\"Release\" refused: another process serves this pipe")));
}

TEST_F(PipeServer, FloodFasterThanTheHostDrainsLosesNothing) {
    // The host's thread does not pump at all while a client writes more than the hand-off
    // budget: the reader waits, the pipe holds the client back, and nothing is dropped.
    StartServer();
    const std::u16string filler(8000, u'f');
    const size_t each = Datagram(u"0", filler).size();
    const int kCount = static_cast<int>(2 * (transport::kHandoffByteBudget + transport::kPipeBufferSize) / each);
    std::atomic<int> written{0};
    auto writer = std::async(std::launch::async, [&] {
        auto c = TPipeClient::Connect();
        if (!c) return false;
        for (int i = 0; i < kCount; ++i) {
            if (!c->Write(Datagram(UIntText(static_cast<uint64_t>(i)), filler))) return false;
            ++written;
        }
        return true;
    });
    // Wait (without pumping) until the writer is held back: nothing more gets written.
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    int last = -1;
    while (std::chrono::steady_clock::now() < deadline && written.load() != last) {
        last = written.load();
        Sleep(500);
    }
    EXPECT_LE(server->Handoff().QueuedBytes(), transport::kHandoffByteBudget);
    EXPECT_LT(written.load(), kCount) << "the writer should be held back by the full pipe";
    ASSERT_TRUE(WaitGot(kCount));
    ASSERT_EQ(writer.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(writer.get());
    int outOfOrder = 0;
    for (int i = 0; i < kCount; ++i) outOfOrder += got[static_cast<size_t>(i)] != UIntText(static_cast<uint64_t>(i));
    EXPECT_EQ(outOfOrder, 0);
}

TEST_F(PipeServer, ANewServerServesAfterTheFirstWasStopped) {
    // Guards: each server starts with its own clear stop signal, so a second server serves.
    StartServer();
    {
        auto c = Connect();
        ASSERT_TRUE(c.Write(Datagram(u"first")));
        ASSERT_TRUE(WaitGot(1));
    }
    server->Stop();
    server.reset();
    StartServer();
    auto c = Connect();
    ASSERT_TRUE(c.Write(Datagram(u"second")));
    ASSERT_TRUE(WaitGot(2));
    EXPECT_THAT(got, ElementsAre(u"first", u"second"));
}

TEST_F(PipeServer, HundredClientsThenTheHundredFirstAfterSomeLeft) {
    // Guards: the chain of listeners comes back once the hundredth client leaves.
    StartServer();
    std::vector<std::unique_ptr<TPipeClient>> clients;
    for (int i = 0; i < 100; ++i) {
        auto c = TPipeClient::Connect();
        ASSERT_TRUE(c.has_value()) << "client " << i;
        clients.push_back(std::make_unique<TPipeClient>(std::move(*c)));
    }
    ASSERT_TRUE(WaitClients(100));
    EXPECT_FALSE(TPipeClient::Connect(300ms).has_value());
    clients.resize(97);
    auto late = TPipeClient::Connect();
    ASSERT_TRUE(late.has_value());
    ASSERT_TRUE(late->Write(Datagram(u"late")));
    ASSERT_TRUE(WaitGot(1));
    EXPECT_THAT(got, ElementsAre(u"late"));
    ASSERT_TRUE(WaitClients(98));
}

TEST_F(PipeServer, ClientThatNeverReadsIsCutOffOthersReceive) {
    // Guards: a write to a client that does not read is bounded and does not hold the table's lock.
    StartServer();
    auto idle = Connect();
    auto reader = Connect();
    ASSERT_TRUE(WaitClients(2));
    auto readBack = std::async(std::launch::async, [&] { return reader.Read(); });
    const std::u16string big(4 * 1024 * 1024, u'z');  // a datagram larger than the pipe's 3 MiB
    server->EventRecordInfo(MessageArray(u"big", big));
    EXPECT_EQ(server->ClientsCount(), 1);
    EXPECT_FALSE(server->ServerClients().IsLive(1));
    EXPECT_TRUE(server->ServerClients().IsLive(2));
    ASSERT_EQ(readBack.wait_for(kBound), std::future_status::ready);
    auto m = readBack.get();
    ASSERT_TRUE(m.has_value());
    EXPECT_GT(m->size(), size_t{transport::kPipeBufferSize});
}

TEST_F(PipeServer, SingleFiveMiBMessageIsReadInPieces) {
    // Guards: a message longer than the read buffer (ERROR_MORE_DATA) is read on, not taken for an
    // ended connection.
    StartServer();
    auto c = Connect();
    const std::u16string big(5 * 1024 * 1024 / 2, u'q');
    ASSERT_TRUE(c.Write(Datagram(u"big", big)));
    ASSERT_TRUE(c.Write(Datagram(u"after")));
    ASSERT_TRUE(WaitGot(2));
    EXPECT_THAT(got, ElementsAre(u"big", u"after"));
    EXPECT_EQ(data[0], big);
}

// A datagram of (nearly: within one byte) the given size, whose text is `fill` repeated.
std::pair<std::vector<uint8_t>, std::u16string> SizedDatagram(size_t size, char16_t fill) {
    const size_t probe = size / 2;
    const size_t overhead = Datagram(u"sized", std::u16string(probe, fill)).size() - 2 * probe;
    std::u16string text((size - overhead) / 2, fill);
    auto d = Datagram(u"sized", text);
    return {std::move(d), std::move(text)};
}

TEST_F(PipeServer, MessagesAcrossTheReadBufferSizesArriveWhole) {
    // The reader's buffer grows for a message that does not fit and goes back to the small size
    // after it; a message longer than the largest buffer is handed over in pieces. Sizes around
    // each step, each followed by a small message that must come after it intact.
    const size_t piece = transport::kReadPieceSize, cap = transport::kReadBufferCap;
    const size_t sizes[] = {piece - 1, piece + 2, 1024 * 1024, cap - 1, cap + 2, 2 * cap + piece + 2, 3 * piece};
    StartServer();
    auto c = Connect();
    std::vector<std::vector<uint8_t>> messages;
    std::vector<std::u16string> texts;
    char16_t fill = u'a';
    for (size_t size : sizes) {
        auto [d, text] = SizedDatagram(size, fill++);
        messages.push_back(std::move(d));
        texts.push_back(std::move(text));
        messages.push_back(Datagram(u"small", u"s"));
        texts.push_back(u"s");
    }
    auto writer = std::async(std::launch::async, [&] {
        for (const auto& m : messages)
            if (!c.Write(m)) return false;
        return true;
    });
    const bool all = WaitGot(messages.size());
    if (!all) server.reset();  // breaks the pipe, so a writer still waiting for room ends
    ASSERT_EQ(writer.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(writer.get());
    ASSERT_TRUE(all) << got.size() << " of " << messages.size();
    ASSERT_EQ(data.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(got[i], i % 2 ? u"small" : u"sized") << "message " << i;
        EXPECT_TRUE(data[i] == texts[i]) << "message " << i << " of " << messages[i].size() << " bytes";
    }
}

TEST_F(PipeServer, DestroyWhileClientsAreConnectedLeavesNothingBehind) {
    StartServer();
    auto c1 = Connect();
    auto c2 = Connect();
    ASSERT_TRUE(WaitClients(2));
    server.reset();
    EXPECT_TRUE(c1.Broken());
    EXPECT_TRUE(c2.Broken());
    EXPECT_FALSE(PipeExists()) << "no instance of the destroyed server remains";
}

TEST_F(PipeServer, StopReleasesTheWaitingListener) {
    // Guards: stopping closes the listener's instance at once, without waiting for a client.
    StartServer();
    ASSERT_TRUE(PumpUntil([] { return PipeExists(); }));
    server->Stop();
    server.reset();
    EXPECT_FALSE(PipeExists());
}

// ---- failure paths: nothing stranded ----

TEST_F(PipeServer, WmCloseLeavesTheWindowAndDeliveryAlone) {
    // Guards: a WM_CLOSE that any process may post leaves the window alive, and events keep
    // arriving without making the server anew.
    StartServer();
    const HWND wnd = static_cast<HWND>(server->WindowHandle());
    ASSERT_TRUE(PostMessageW(wnd, WM_CLOSE, 0, 0));
    ASSERT_TRUE(PumpUntil([] { return true; }));
    EXPECT_TRUE(IsWindow(wnd));
    for (int i = 0; i < 3; ++i) {
        auto c = Connect();
        ASSERT_TRUE(c.Write(Datagram(u"after-close")));
        ASSERT_TRUE(WaitGot(static_cast<size_t>(i) + 1)) << "client " << i;
    }
}

TEST_F(PipeServer, WakeUpsThatCannotBePostedDoNotStallDelivery) {
    // Guards: a failed post (the thread's queue full) is retried, a reader's and the host's own
    // re-post after the dispatch quota alike; delivery never waits for a push that may not come.
    StartServer();
    const HWND wnd = static_cast<HWND>(server->WindowHandle());
    const DWORD owner = GetCurrentThreadId();
    std::atomic<int> readerFails{0};
    std::atomic<bool> ownerFails{false};
    server->Handoff().SetWake([&, wnd, owner] {
        if (GetCurrentThreadId() == owner ? ownerFails.load() : readerFails.fetch_sub(1) > 0) return false;
        return PostMessageW(wnd, WM_DATA_AVAILABLE, 0, 0) != 0;
    });
    auto c = Connect();
    readerFails = 3;
    ASSERT_TRUE(c.Write(Datagram(u"first")));
    ASSERT_TRUE(WaitGot(1)) << "the reader's failed post was not tried again";

    // Several dispatch quotas, all queued before the host's thread looks, and every post it
    // makes itself fails.
    readerFails = 0;
    ownerFails = true;
    const std::u16string filler(4000, u'f');
    const size_t each = Datagram(u"0", filler).size();
    const size_t count = 4 * transport::kDispatchByteQuota / each;
    for (size_t i = 0; i < count; ++i) ASSERT_TRUE(c.Write(Datagram(u"0", filler)));
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (server->Handoff().QueuedBytes() < count * each && std::chrono::steady_clock::now() < deadline) Sleep(10);
    ASSERT_TRUE(WaitGot(count + 1)) << got.size() - 1 << " of " << count;
    EXPECT_EQ(server->Handoff().QueuedBytes(), 0u);
}

// One client's serving thread (or its bytes on the host's thread) fails at a named point, beside
// a client that keeps working. Afterwards its slot is free, its connection closed, the other
// client still served, the server still accepting, and nothing of it held in the hand-off or
// the reassembly.
struct TClientFaultCase {
    const char* name;
    transport::TFaultPoint point;
    bool atConnect;       // the failure comes with registration (or the first buffer), not a message
    size_t messageBytes;  // the failing message's text, in UTF-16 units
    const char* line;     // what the diagnostic line says of its client, in slot 2 (or "slot ?")
    bool slotKnown = true;
};

class PipeClientFault : public PipeServer, public ::testing::WithParamInterface<TClientFaultCase> {};

constexpr const char* kNoBuffers = "connection closed: no memory for its buffers";

TEST_P(PipeClientFault, OnlyThatClientIsLostAndItsSlotAndBytesAreGivenBack) {
    const auto& p = GetParam();
    TFaultPlan faults;
    StartServer();
    auto good = Connect();
    ASSERT_TRUE(good.Write(Datagram(u"good")));
    ASSERT_TRUE(WaitGot(1));

    std::optional<TPipeClient> bad;
    if (p.atConnect) {
        faults.Fail(p.point, 1);
        bad.emplace(Connect());
    } else {
        bad.emplace(Connect());
        ASSERT_TRUE(bad->Write(Datagram(u"bad-before")));  // its reader is now in its loop
        ASSERT_TRUE(WaitGot(2));
        faults.Fail(p.point, 1);
        ASSERT_TRUE(bad->Write(Datagram(u"bad-lost", std::u16string(p.messageBytes, u'b'))));
    }
    ASSERT_TRUE(PumpUntil([&] { return bad->Broken(); })) << "the failing client's connection is closed";
    EXPECT_EQ(faults.Hits(), 1);
    ASSERT_TRUE(PumpUntil([&] { return server->ClientsCount() == 1 && !server->ServerClients().IsReserved(2); }))
        << "its slot is free";

    const size_t before = got.size();
    ASSERT_TRUE(good.Write(Datagram(u"good-again")));
    auto fresh = Connect();
    ASSERT_TRUE(fresh.Write(Datagram(u"fresh")));
    ASSERT_TRUE(WaitGot(before + 2)) << "the other client is served and the server still accepts";
    EXPECT_THAT(std::vector<std::u16string>(got.begin() + static_cast<std::ptrdiff_t>(before), got.end()),
                ::testing::UnorderedElementsAre(u"good-again", u"fresh"));
    EXPECT_EQ(std::count(got.begin(), got.end(), u"bad-lost"), 0);
    EXPECT_THAT(Lines(1), ElementsAre(Line(p.line, p.slotKnown ? 2 : 0)));
    EXPECT_TRUE(PumpUntil([&] {
        return server->Handoff().QueuedBytes() == 0 && server->Assembler().TotalBufferedBytes() == 0;
    })) << "the hand-off and the reassembly hold nothing of it";
    { TPipeClient gone = std::move(good); }
    { TPipeClient gone = std::move(fresh); }
    EXPECT_TRUE(PumpUntil([&] { return server->ClientsCount() == 0 && server->Budget().InUse() == 0; }))
        << "the memory budget is back where it was: " << server->Budget().InUse() << " bytes charged";
}

INSTANTIATE_TEST_SUITE_P(
    Points, PipeClientFault,
    ::testing::Values(
        TClientFaultCase{"FirstReadBuffer", transport::TFaultPoint::ReadBuffer, true, 0, kNoBuffers},
        TClientFaultCase{"GrowingReadBuffer", transport::TFaultPoint::ReadBuffer, false, transport::kReadPieceSize,
                         kNoBuffers},
        TClientFaultCase{"CopyIntoHandoff", transport::TFaultPoint::HandoffCopy, false, 10, kNoBuffers},
        TClientFaultCase{"ConnectionsMapEntry", transport::TFaultPoint::ConnectionsInsert, true, 0, kNoBuffers},
        // Its slot is not taken yet when this fails.
        TClientFaultCase{"ClosedMarker", transport::TFaultPoint::ClosedMarker, true, 0, kNoBuffers, false},
        TClientFaultCase{"AppendOnTheHostsThread", transport::TFaultPoint::AssemblerAppend, false, 10,
                         "connection closed: no memory for its bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// Clients that come one right after another, each leaving at once, always find the pipe: busy
// at worst, never gone. Guards that the next listener's instance exists before the accepting
// listener serves its client, so the name does not lapse while the successor starts.
TEST_F(PipeServer, NameNeverLapsesBetweenOneClientAndTheNext) {
    StartServer();
    constexpr int kRounds = 2000;  // the gap is short: many rounds to meet it
    for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(TPipeClient::Exists()) << "no instance of the pipe in round " << i;
    auto last = Connect();
    ASSERT_TRUE(last.Write(Datagram(u"still served")));
    ASSERT_TRUE(WaitGot(1));
    EXPECT_THAT(got, ElementsAre(u"still served"));
}

// The listener that accepts a client cannot start its successor, or the successor cannot make
// its instance, a few times over: the chain goes on and the next client is served.
class PipeListenerFault : public PipeServer, public ::testing::WithParamInterface<transport::TFaultPoint> {};

TEST_P(PipeListenerFault, ChainOfListenersNeverEnds) {
    // Guards: the failure does not end the chain of listeners: later clients are served.
    TFaultPlan faults;
    StartServer();
    faults.Fail(GetParam(), 3);
    auto first = Connect();
    ASSERT_TRUE(first.Write(Datagram(u"first")));
    ASSERT_TRUE(WaitGot(1));
    auto next = TPipeClient::Connect(kBound);
    ASSERT_TRUE(next.has_value()) << "no listener after the failures";
    EXPECT_EQ(faults.Hits(), 3);
    ASSERT_TRUE(next->Write(Datagram(u"next")));
    ASSERT_TRUE(WaitGot(2));
    EXPECT_THAT(got, ElementsAre(u"first", u"next"));
    const std::string why = GetParam() == transport::TFaultPoint::ThreadStart
                                ? "no thread for the next listener"
                                : "the security descriptor could not be set up";
    EXPECT_EQ(log->Take(), std::vector<std::string>(3, Line("listener retries: " + why)));
}

INSTANTIATE_TEST_SUITE_P(Points, PipeListenerFault,
                         ::testing::Values(transport::TFaultPoint::ThreadStart, transport::TFaultPoint::PipeInstance),
                         [](const auto& info) {
                             return std::string(info.param == transport::TFaultPoint::ThreadStart ? "ThreadStart"
                                                                                                   : "PipeInstance");
                         });

// ---- client processes ----

// A pipe_test_client.exe process (see PipeTestClient_win.cpp).
struct TClientProcess : TChildProcess {
    explicit TClientProcess(const std::wstring& args) : TChildProcess(L"pipe_test_client.exe", args) {}
};

TEST_F(PipeServer, ClientProcessesAndOneKilledMidDatagram) {
    StartServer();
    TClientProcess killed(L"half victim");
    ASSERT_TRUE(killed.Started());
    ASSERT_TRUE(WaitClients(1));
    Sleep(100);  // its half datagram is read and buffered
    killed.Kill();
    ASSERT_TRUE(killed.Ended());
    ASSERT_TRUE(WaitClients(0));

    TClientProcess sender(L"send 50 p");
    ASSERT_TRUE(sender.Started());
    ASSERT_TRUE(WaitGot(50));
    EXPECT_EQ(sender.Wait(10000), 0u);
    EXPECT_EQ(std::count(got.begin(), got.end(), u"p"), 50);
    EXPECT_EQ(got.size(), 50u) << "the killed client's half was never joined to anything";
    for (int i = 0; i < 50; ++i) EXPECT_EQ(data[static_cast<size_t>(i)], UIntText(static_cast<uint64_t>(i)));
}

}  // namespace
}  // namespace veltrane
