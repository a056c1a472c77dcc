// The pipe server itself under wine64: a client that never reads while the server writes to
// all clients, and the pipe's flags as the system reports them for a live instance.
#include <gtest/gtest.h>

#include <cstdio>

#include "WineProbe_win.h"
#include "transport/TransportLimits.h"
#include "transport/uServerNP.h"

namespace veltrane::reliability {
namespace {

using testing::TPipeClient;

class ServerFault : public ::testing::Test {
protected:
    void SetUp() override {
        TransportUnitInit();
        server = std::make_unique<TServerNP>();
        server->SetOnData([](const Value&, int32_t, int64_t) {});
        server->Start();
    }
    void TearDown() override {
        server.reset();
        TransportUnitDone();
    }
    std::unique_ptr<TServerNP> server;
    TPump pump;
};

TEST_F(ServerFault, ClientThatNeverReadsDoesNotBlockTheHostsThreadBeyondTheWriteBound) {
    auto reader = TPipeClient::Connect(10s);
    auto sleeper = TPipeClient::Connect(10s);
    ASSERT_TRUE(reader && sleeper);
    ASSERT_TRUE(pump.Until([&] { return server->ClientsCount() == 2; }, 10s));

    constexpr int kWrites = 8;  // 8 MiB: more than the sleeper's 3 MiB pipe holds
    std::atomic<int> received{0};
    TClientThreads reading;
    reading.Run([&] {
        for (int i = 0; i < kWrites; ++i) {
            if (!reader->Read(20s)) return;
            ++received;
        }
    });
    const Value big = testing::MessageArray(u"record", std::u16string(512 * 1024, u'z'));  // about 1 MiB
    std::chrono::steady_clock::duration longest{};
    for (int i = 0; i < kWrites; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        server->EventRecordInfo(big);
        longest = std::max(longest, std::chrono::steady_clock::now() - t0);
    }
    reading.Join();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
    std::printf("[usage] longest EventRecordInfo with a client that never reads: %lld ms (bound %lld ms)\n",
                static_cast<long long>(ms), static_cast<long long>(transport::kClientWriteTimeout.count()));
    // Without the bound the call never returns; the margin is for a slow machine, not speed.
    EXPECT_LT(ms, transport::kClientWriteTimeout.count() + 5000);
    EXPECT_EQ(received.load(), kWrites) << "the reading client lost writes";
    EXPECT_EQ(server->ClientsCount(), 1) << "the client that does not read is no longer written to";
}

TEST_F(ServerFault, LiveInstanceReportsMessagePipeOfAtMostHundredInstances) {
    auto c = TPipeClient::Connect(10s);
    ASSERT_TRUE(c);
    DWORD flags = 0, outSize = 0, inSize = 0, maxInstances = 0;
    ASSERT_TRUE(GetNamedPipeInfo(c->Handle(), &flags, &outSize, &inSize, &maxInstances));
    EXPECT_EQ(flags & PIPE_SERVER_END, 0u);
    EXPECT_NE(flags & PIPE_TYPE_MESSAGE, 0u) << "byte pipe: datagrams would run together";
    EXPECT_EQ(maxInstances, static_cast<DWORD>(transport::kMaxClients));
    std::printf("[pipe] flags %#lx, buffers out %lu in %lu, instances %lu\n", static_cast<unsigned long>(flags),
                static_cast<unsigned long>(outSize), static_cast<unsigned long>(inSize),
                static_cast<unsigned long>(maxInstances));
    // The client asked for message reads; the system accepts that only on a message pipe.
    DWORD state = 0, instances = 0;
    ASSERT_TRUE(GetNamedPipeHandleState(c->Handle(), &state, &instances, nullptr, nullptr, nullptr, 0));
    EXPECT_NE(state & PIPE_READMODE_MESSAGE, 0u);
    EXPECT_EQ(state & PIPE_NOWAIT, 0u);
    EXPECT_GE(instances, 1u);
    EXPECT_LE(instances, static_cast<DWORD>(transport::kMaxClients));
    // A byte-mode client reads one whole message per read as well: the server end is message mode.
    DWORD bytes = PIPE_READMODE_BYTE;
    EXPECT_TRUE(SetNamedPipeHandleState(c->Handle(), &bytes, nullptr, nullptr));
}

// What the null access list leaves open (see docs/security.md): any local process may add
// instances under the same name. Kept as a test so a change of the descriptor shows up here.
TEST_F(ServerFault, AnotherLocalProcessCanCreateAnInstanceOfTheSameName) {
    auto c = TPipeClient::Connect(10s);
    ASSERT_TRUE(c);
    const std::u16string name = PipeName();
    win::TUniqueFile squatter(CreateNamedPipeW(reinterpret_cast<LPCWSTR>(name.c_str()), PIPE_ACCESS_DUPLEX,
                                               PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                               transport::kMaxClients, 4096, 4096, 0, nullptr));
    EXPECT_TRUE(squatter) << "error " << GetLastError();
}

}  // namespace
}  // namespace veltrane::reliability
