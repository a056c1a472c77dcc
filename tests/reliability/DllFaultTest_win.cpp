// Load and fault tests against the real Veltrane_Native.dll, driven as the host drives it: many
// clients at once, clients killed inside a datagram, hostile clients, a host that refuses
// events, start/stop under load and unloading with clients connected. Every test also checks
// that host memory balances and that handles, private memory and threads return to where they
// started. Every wait has a bound.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>

#include "DllSessionTest_win.h"
#include "WineProbe_win.h"
#include "base/WinHandles_win.h"
#include "transport/TransportLimits.h"

namespace veltrane::reliability {
namespace {

using testing::Datagram;
using testing::RawDatagram;
using testing::TPipeClient;
using testing::UIntText;

std::u16string Tag(const char* prefix, int a, int b = 0) {
    return std::u16string(prefix, prefix + std::strlen(prefix)) + UIntText(static_cast<uint64_t>(a)) + u"_" +
           UIntText(static_cast<uint64_t>(b));
}

double MiB(SIZE_T bytes) { return static_cast<double>(bytes) / (1 << 20); }

class DllFault : public testing::DllSessionTest {
protected:
    void SetUp() override {
        RebuildPipeName();
        DllSessionTest::SetUp();
    }
    void TearDown() override {
        DllSessionTest::TearDown();
        // The DLL's threads end once its object is gone; wine's own may take a moment.
        TPump pump;
        EXPECT_TRUE(pump.Until([&] { return ThreadCount() <= threadsBefore_; }, 10s))
            << "threads before " << threadsBefore_ << ", now " << ThreadCount() << DescribeThreads();
    }

    bool Call(const std::u16string& method) { return session_->Func(method).has_value(); }
    // Takes the host's events as they come (so their texts do not pile up in the test host) and
    // keeps each sender's numbers in arrival order.
    size_t Events() {
        Connection().ClearCalls();  // the test host records every call with its texts
        for (const auto& [sender, numbers] : BySender(Connection().DrainEvents())) {
            auto& mine = seen_[sender];
            mine.insert(mine.end(), numbers.begin(), numbers.end());
            collected_ += numbers.size();
        }
        return collected_;
    }
    // A round of ordinary clients: the server's threads and buffers reach their steady state.
    void WarmUp() {
        TClientThreads clients;
        for (int c = 0; c < 20; ++c) SendSeries(clients, Tag("warm", c), 5);
        const size_t before = Events();
        TPump pump;
        EXPECT_TRUE(pump.Until([&] { return Events() >= before + 100; }, 30s));
        clients.Join();
        pump.For(300ms);
    }

    // Usage now against the baseline, with the tolerance; prints what was measured.
    void ExpectBackTo(const TUsage& base, const char* when) {
        TPump pump;
        TUsage now = Usage();
        // Handles of ended connections close on the serving threads: give them a moment.
        pump.Until([&] {
            Sleep(50);
            now = Usage();
            return now.Handles <= base.Handles + kHandleSlack && now.PrivateBytes <= base.PrivateBytes + kPrivateSlack;
        }, 10s);
        if (now.Handles > base.Handles + kHandleSlack) std::printf("%s\n", DescribeThreads().c_str());
        std::printf("[usage] %s: handles %lu -> %lu, private %.1f -> %.1f MiB\n", when,
                    static_cast<unsigned long>(base.Handles), static_cast<unsigned long>(now.Handles),
                    MiB(base.PrivateBytes), MiB(now.PrivateBytes));
        EXPECT_LE(now.Handles, base.Handles + kHandleSlack) << when;
        EXPECT_LE(now.PrivateBytes, base.PrivateBytes + kPrivateSlack) << when;
    }

    // Every sender of `senders` delivered 0..count-1 exactly once, in order.
    void ExpectComplete(const std::vector<std::u16string>& senders, int count) {
        Events();
        const auto& got = seen_;
        for (const auto& s : senders) {
            auto it = got.find(s);
            ASSERT_NE(it, got.end()) << "nothing from " << hostkit::ToUtf8(s);
            EXPECT_EQ(it->second, Sequence(count)) << hostkit::ToUtf8(s);
        }
    }

    std::map<std::u16string, std::vector<int>> seen_;
    size_t collected_ = 0;
    // Clients that may be blocked in a write when a check fails: joined after TearDown has
    // destroyed the object, which breaks their pipes.
    TClientThreads heldClients_;
};

TEST_F(DllFault, HundredClientsAtOnceForSeveralRoundsDeliverEverythingOnceInOrder) {
    ASSERT_TRUE(Call(u"Release"));
    constexpr int kClients = transport::kMaxClients;
    constexpr int kEach = 20;
    TUsage base;
    for (int round = 0; round < 4; ++round) {
        std::vector<std::u16string> senders;
        const size_t before = Events();
        {
            TClientThreads clients;
            for (int c = 0; c < kClients; ++c) {
                senders.push_back(Tag("r", round, c));
                SendSeries(clients, senders.back(), kEach);
            }
            TPump pump;
            EXPECT_TRUE(pump.Until([&] { return Events() >= before + kClients * kEach; }, 120s))
                << "round " << round << ": " << Events() - before << " events";
            clients.Join();
            EXPECT_EQ(clients.Failures.load(), 0);
            pump.For(100ms);  // nothing more arrives: not twice
        }
        EXPECT_EQ(Events(), before + kClients * kEach);
        ExpectComplete(senders, kEach);
        if (round == 0) base = Usage();  // after the first round: the server's steady state
    }
    ExpectBackTo(base, "after 3 rounds of 100 clients");
    EXPECT_TRUE(Call(u"Destroy"));
}

TEST_F(DllFault, ClientsKilledInsideADatagramLoseOnlyTheirOwnBytes) {
    ASSERT_TRUE(Call(u"Release"));
    TPump pump;
    TUsage base;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<TClientProcess>> broken;
        for (int k = 0; k < 4; ++k) {
            broken.push_back(std::make_unique<TClientProcess>(L"half killed" + std::to_wstring(k)));
            ASSERT_TRUE(broken.back()->Started());
        }
        std::vector<std::u16string> senders;
        TClientProcess goodProcess(L"send 200 proc" + std::to_wstring(round));
        senders.push_back(u"proc" + UIntText(static_cast<uint64_t>(round)));
        const size_t before = Events();
        {
            TClientThreads clients;
            for (int c = 0; c < 10; ++c) {
                senders.push_back(Tag("k", round, c));
                SendSeries(clients, senders.back(), 100);
            }
            pump.For(300ms);  // the broken clients have connected and written their half by now
            for (auto& p : broken) p->Kill();
            EXPECT_TRUE(pump.Until([&] { return Events() >= before + 10 * 100 + 200; }, 60s));
            clients.Join();
            EXPECT_EQ(clients.Failures.load(), 0);
        }
        EXPECT_EQ(goodProcess.Wait(10000), 0u);
        // The process writes data texts without the padding mark: check by count and order.
        Events();
        const auto& got = seen_;
        for (const auto& [message, numbers] : got)
            EXPECT_EQ(message.rfind(u"killed", 0), std::u16string::npos) << "a killed client's half datagram was delivered";
        ExpectComplete(std::vector<std::u16string>(senders.begin() + 1, senders.end()), 100);
        ASSERT_EQ(got.count(senders[0]), 1u);
        EXPECT_EQ(got.at(senders[0]), Sequence(200));
        if (round == 0) base = Usage();
    }
    ExpectBackTo(base, "after killed clients");
}

// Payloads that the decoder must refuse or bound: the decoder's committed fuzz regressions.
std::vector<std::vector<uint8_t>> HostilePayloads() {
    std::vector<std::vector<uint8_t>> out;
    const std::filesystem::path dir = std::filesystem::path(VELTRANE_FUZZ_DIR) / "regressions" / "fuzz_decode";
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        std::ifstream in(e.path(), std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

// One round of hostile clients mixed with good ones; answers the good senders.
std::vector<std::u16string> HostileRound(int round, const std::vector<std::vector<uint8_t>>& payloads, TPump& pump,
                                         const std::function<size_t()>& collect,
                                         const std::map<std::u16string, std::vector<int>>& seen) {
    std::atomic<bool> release{false};
    std::vector<std::u16string> senders;
    TClientThreads hostile;
    // Kinds of hostile stream, each on its own connections.
    auto stream = [&](std::function<void(const TPipeClient&)> body) {
        hostile.Run([&release, body] {
            auto c = TPipeClient::Connect(30s);
            if (!c) return;
            body(*c);
            // Stays connected (holding whatever it left incomplete) until the end.
            while (!release.load() && !c->Broken()) std::this_thread::sleep_for(20ms);
        });
    };
    for (int i = 0; i < 4; ++i) {
        stream([i](const TPipeClient& c) {  // random bytes
            std::mt19937 rng(static_cast<unsigned>(i));
            std::vector<uint8_t> junk(64 * 1024);
            for (auto& b : junk) b = static_cast<uint8_t>(rng());
            for (int k = 0; k < 8 && c.Write(junk); ++k) {
            }
        });
        stream([](const TPipeClient& c) {  // a negative size
            c.Write(RawDatagram({1, 2, 3}, 0, 0, 1, -5));
            c.Write(Datagram(u"never"));
        });
        stream([](const TPipeClient& c) { c.Write(RawDatagram({}, 0, 0, 1, 0x7fffffff)); });  // a huge size
        stream([&payloads](const TPipeClient& c) {  // deep nesting, huge counts and lengths
            for (const auto& p : payloads) c.Write(RawDatagram(p));
        });
    }
    for (int i = 0; i < 6; ++i) {
        stream([](const TPipeClient& c) {  // the largest datagram announced, 8 MiB sent, never finished
            c.Write(RawDatagram({}, 0, 0, 1, kMaxDatagramPayload));
            const std::vector<uint8_t> filler(transport::kReadPieceSize, 0x41);
            for (int k = 0; k < 128 && c.Write(filler); ++k) {
            }
        });
    }
    TClientThreads clients;
    for (int c = 0; c < 20; ++c) {
        senders.push_back(Tag("g", round, c));
        SendSeries(clients, senders.back(), 100);
    }
    const auto goodArrived = [&] {
        collect();
        for (const auto& s : senders) {
            auto it = seen.find(s);
            if (it == seen.end() || it->second.size() < 100) return false;
        }
        return true;
    };
    EXPECT_TRUE(pump.Until(goodArrived, 120s));
    clients.Join();
    EXPECT_EQ(clients.Failures.load(), 0);
    pump.For(500ms);  // the hostile ones finish their writes
    release = true;
    pump.For(200ms);
    hostile.Join();
    return senders;
}

TEST_F(DllFault, HostileClientsNeitherCostGoodDataNorStallTheHostsThread) {
    ASSERT_TRUE(Call(u"Release"));
    const auto payloads = HostilePayloads();
    ASSERT_FALSE(payloads.empty());
    WarmUp();
    const SIZE_T idle = PrivateBytes();
    TPump pump;
    TUsage base;
    for (int round = 0; round < 2; ++round) {
        const auto senders = HostileRound(round, payloads, pump, [this] { return Events(); }, seen_);
        ExpectComplete(senders, 100);
        pump.For(300ms);
        if (round == 0) base = Usage();
    }
    const auto longestMs = std::chrono::duration_cast<std::chrono::milliseconds>(pump.Longest).count();
    std::printf("[usage] hostile mix: longest single dispatch %lld ms, peak private %.1f MiB over %.1f MiB\n",
                static_cast<long long>(longestMs), MiB(pump.PeakPrivate), MiB(idle));
    // A stall detector, not a speed check: one dispatch takes a bounded share of the hand-off.
    EXPECT_LT(longestMs, 5000);
    EXPECT_LE(pump.PeakPrivate, idle + transport::kClientMemoryWorstCase);
    ExpectBackTo(base, "after a second round of hostile clients");
}

TEST_F(DllFault, HostThatRefusesEventsHoldsClientsBackAndLosesNothing) {
    ASSERT_TRUE(Call(u"Release"));
    WarmUp();
    constexpr int kClients = 4;
    constexpr int kEach = 6000;
    constexpr size_t kPad = 1000;  // about 2 KiB per datagram: 48 MiB in all
    TPump pump;
    TUsage base;
    for (int round = 0; round < 2; ++round) {
        const size_t before = Events();
        Connection().SetEventCapacity(5);
        std::vector<std::u16string> senders;
        TClientThreads& clients = heldClients_;
        for (int c = 0; c < kClients; ++c) {
            senders.push_back(Tag("h", round, c));
            SendSeries(clients, senders.back(), kEach, kPad);
        }
        pump.For(3s);
        EXPECT_EQ(Connection().EventCount(), 5u);
        EXPECT_GT(Connection().RefusedEventCount(), 0u);
        EXPECT_LT(clients.Finished.load(), kClients) << "nothing held the clients back";
        EXPECT_EQ(clients.Failures.load(), 0) << "a client was dropped instead of held back";
        std::printf("[usage] refusing host: private %.1f MiB while held\n", MiB(PrivateBytes()));
        Connection().SetEventCapacity(SIZE_MAX);
        EXPECT_TRUE(pump.Until([&] { return Events() >= before + kClients * kEach; }, 180s)) << Events() << " events";
        clients.Join();
        EXPECT_EQ(clients.Failures.load(), 0);
        clients.Failures = 0;
        clients.Finished = 0;
        pump.For(100ms);
        EXPECT_EQ(Events(), before + kClients * kEach);
        ExpectComplete(senders, kEach);
        if (round == 0) base = Usage();
    }
    ExpectBackTo(base, "after a second round of a refusing host");
}

// A one-dimensional array of n nulls: one byte each on the wire, a whole Value each decoded.
std::vector<uint8_t> NullsPayload(int32_t n) {
    std::vector<uint8_t> p = {1, 2, 1, 2, 0, 4, 0, 0, 0, 0, 2, 0, 2, 0};  // array, 1 dim, 0..n-1
    const int32_t high = n - 1;
    std::memcpy(p.data() + 6, &high, 4);
    p.resize(p.size() + static_cast<size_t>(n), 0);
    return p;
}

// Client threads with a small stack: wine commits a thread's whole reservation, and the default
// 2 MiB for each of a hundred clients in this process would hide what the component holds.
class TLightThreads {
public:
    ~TLightThreads() { Join(); }
    void Run(std::function<void()> body) {
        auto start = std::make_unique<std::function<void()>>(std::move(body));
        HANDLE h = CreateThread(
            nullptr, 128 * 1024,
            [](void* p) -> DWORD {
                std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
                (*f)();
                return 0;
            },
            start.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        ASSERT_NE(h, nullptr);
        start.release();
        threads_.emplace_back(h);
    }
    void Join() {
        for (auto& t : threads_) WaitForSingleObject(t.get(), INFINITE);
        threads_.clear();
    }

private:
    std::vector<win::TUniqueHandle> threads_;
};

// Each shape of client traffic that would make the process grow without the byte budget, measured
// as the host process's private bytes against the documented worst case, while good clients are
// served.
TEST_F(DllFault, EveryShapeOfClientTrafficStaysWithinTheDocumentedBound) {
    ASSERT_TRUE(Call(u"Release"));
    constexpr size_t kMiB = 1 << 20;
    // Wine gives every thread at least 1 MiB of stack and commits it whole, whatever its
    // reservation (docs/performance.md): a connection costs a serving thread in the component
    // and a client thread in this process.
    constexpr size_t kWineThreadCost = kMiB;
    // Built before the baseline: the clients only write them.
    const auto bigText = RawDatagram(testing::Encode(Value::String(std::string(24 * kMiB, 'b'))));
    const auto nulls = RawDatagram(NullsPayload(32 * 1024 * 1024));
    const auto readerSized = RawDatagram(testing::Encode(Value::String(std::string(4 * kMiB - 64, 'r'))));
    std::vector<std::vector<uint8_t>> largeEvents;
    for (int i = 0; i < 24; ++i) largeEvents.push_back(Datagram(u"large", DataText(i, 512 * 1024)));  // ~1 MiB texts
    const std::vector<uint8_t> firstByte = {2};

    struct TShape {
        const char* name;
        int clients;
        std::function<void(const TPipeClient&)> body;
        bool refuse;               // the host refuses events for a while
        size_t settledAboveIdle;   // once the shape is over, with its clients still connected
    };
    const TShape shapes[] = {
        {"large datagram then one byte, idle", 6,
         [&](const TPipeClient& c) {
             if (c.Write(bigText)) c.Write(firstByte);
         },
         false, 32 * kMiB},
        {"32 MiB of nulls", 2, [&](const TPipeClient& c) { c.Write(nulls); }, false, 32 * kMiB},
        {"1 MiB texts while the host refuses", 4,
         [&](const TPipeClient& c) {
             for (const auto& e : largeEvents)
                 if (!c.Write(e)) return;
         },
         true, transport::kClientMemoryWorstCase},
        {"96 clients with 4 MiB messages", 96, [&](const TPipeClient& c) { c.Write(readerSized); }, false,
         96 * (2 * kWineThreadCost + transport::kReadPieceSize + transport::kConnectionByteFloor) + 32 * kMiB},
    };
    WarmUp();
    for (const TShape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const SIZE_T idle = PrivateBytes();
        const size_t before = Events();
        std::atomic<bool> release{false};
        std::atomic<int> done{0};
        TLightThreads heavy;
        if (shape.refuse) Connection().SetEventCapacity(0);
        for (int i = 0; i < shape.clients; ++i)
            heavy.Run([&] {
                auto c = TPipeClient::Connect(30s);
                if (c) shape.body(*c);
                ++done;
                while (!release.load() && c && !c->Broken()) std::this_thread::sleep_for(20ms);
            });
        TClientThreads good;
        std::vector<std::u16string> senders;
        for (int g = 0; g < 2; ++g) {
            senders.push_back(Tag(shape.name, g));
            SendSeries(good, senders.back(), 100);
        }
        TPump pump;
        if (shape.refuse) {
            pump.For(3s);
            std::printf("[usage] %s: peak %.1f MiB above idle while refused, backlog and hand-off full\n", shape.name,
                        MiB(pump.PeakPrivate - std::min(pump.PeakPrivate, idle)));
            Connection().SetEventCapacity(SIZE_MAX);
        }
        const size_t expected = before + 200 + (shape.refuse ? largeEvents.size() * shape.clients : 0);
        EXPECT_TRUE(pump.Until([&] { return done.load() == shape.clients && Events() >= expected; }, 180s))
            << Events() - before << " events";
        good.Join();
        EXPECT_EQ(good.Failures.load(), 0);
        ExpectComplete(senders, 100);
        pump.For(500ms);
        const SIZE_T settled = PrivateBytes();
        std::printf("[usage] %s: peak %.1f MiB, settled %.1f MiB above an idle %.1f MiB (bound %.1f MiB)\n", shape.name,
                    MiB(pump.PeakPrivate - std::min(pump.PeakPrivate, idle)), MiB(settled - std::min(settled, idle)),
                    MiB(idle), MiB(transport::kClientMemoryWorstCase));
        const size_t wineThreads = (shape.clients + 2) * (2 * kWineThreadCost - transport::kServerThreadStackReserve);
        EXPECT_LE(pump.PeakPrivate, idle + transport::kClientMemoryWorstCase + wineThreads);
        EXPECT_LE(settled, idle + shape.settledAboveIdle);
        release = true;
        heavy.Join();
        pump.For(300ms);
        Events();
    }
}

TEST_F(DllFault, ReleaseAndDestroyRepeatedWhileClientsHammerThenUnloadWithClientsConnected) {
    std::atomic<bool> stop{false};
    TPump pump;
    {
        TClientThreads hammer;
        for (int t = 0; t < 8; ++t)
            hammer.Run([&stop, t] {
                for (int n = 0; !stop.load(); ++n) {
                    auto c = TPipeClient::Connect(100ms);
                    if (!c) continue;
                    for (int i = 0; i < 5; ++i) c->Write(Datagram(Tag("x", t, n), UIntText(static_cast<uint64_t>(i))));
                }
            });
        for (int i = 0; i < 15; ++i) {
            ASSERT_TRUE(Call(u"Release"));
            pump.For(60ms);
            ASSERT_TRUE(Call(u"Destroy"));
            pump.For(10ms);
        }
        ASSERT_TRUE(Call(u"Release"));
        pump.For(200ms);
        stop = true;
        hammer.Join();
    }
    EXPECT_GT(Events(), 0u);
    // Clients connected, some inside a datagram, when the object goes and the DLL unloads.
    std::vector<TPipeClient> connected;
    for (int i = 0; i < 5; ++i) {
        auto c = TPipeClient::Connect(10s);
        ASSERT_TRUE(c);
        auto d = Datagram(u"cut");
        d.resize(i % 2 ? d.size() / 2 : d.size());
        c->Write(d);
        connected.push_back(std::move(*c));
    }
    pump.For(100ms);
    session_->Unload();
    for (const auto& c : connected) EXPECT_TRUE(pump.Until([&] { return c.Broken(); }, 10s)) << "instance left open";
    // TearDown checks that no thread of the DLL is left.
}

}  // namespace
}  // namespace veltrane::reliability
