// The real Veltrane_Native.dll, loaded and driven as the host drives it, with real pipe clients
// (in this process and in a separate one). Data reaches the component through this thread's
// message loop, so every wait pumps, and every wait has a bound.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include "BridgeCases.h"
#include "PipeClient_win.h"
#include "ChildProcess_win.h"
#include "DllSessionTest_win.h"
#include "ThreadProbe_win.h"
#include "base/WinHandles_win.h"
#include "hostkit/MessagePump.h"

namespace veltrane {
namespace {

using namespace bridgetest;
using hostkit::HostEvent;
using hostkit::PumpUntil;
using testing::ThreadCount;
using testing::TPipeClient;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr int kWaitMs = 10000;  // bound of every wait for something the DLL does in the background
constexpr char16_t kVersion[] = u"3.0.7.44";

// A pipe client of this session's pipe in this process.
class PipeClient {
public:
    // Connects within the bound; empty when no server listens.
    static std::optional<PipeClient> Connect() {
        auto c = TPipeClient::Connect(std::chrono::milliseconds(kWaitMs));
        if (!c) return std::nullopt;
        return PipeClient(std::move(*c));
    }
    // One pipe message; the last error on failure, 0 on success.
    DWORD Write(const std::vector<uint8_t>& bytes) { return client_.Write(bytes) ? 0 : GetLastError(); }
    void Send(const Value& v) { ASSERT_EQ(Write(ValueDatagram(v)), 0u); }

private:
    explicit PipeClient(TPipeClient c) : client_(std::move(c)) {}
    TPipeClient client_;
};

// No server: opening the pipe fails at once because no instance of that name exists.
bool PipeExists() { return TPipeClient::Exists(); }

// What "Release" reports while another process serves the pipe.
std::u16string ServedElsewhereMessage() {
    const std::wstring pipe = testing::SessionPipePath();
    return u"Канал с указанным именем уже обслуживает другой процесс. [" + std::u16string(pipe.begin(), pipe.end()) +
           u"]";
}

constexpr wchar_t kHostTool[] = L"veltrane-host.exe";

// A text as veltrane-host prints it (its backslashes doubled).
std::string AsHostToolPrints(std::u16string_view text) {
    std::string out;
    for (char c : hostkit::ToUtf8(text)) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

class BridgeHost : public testing::DllSessionTest {
protected:
    hostkit::HostComponent& Component() { return session_->Component(); }
    uint32_t Method(const std::u16string& name) { return Component().FindMethod(name); }
    // As a function: the answer's text, or nullopt when the call failed; code gets its type.
    std::optional<std::u16string> Func(const std::u16string& name, uint16_t* code = nullptr) {
        return session_->Func(name, code);
    }
    bool Proc(const std::u16string& name) { return session_->Proc(name); }
    std::u16string LastErrorDescription() {
        hostkit::HostVariants v(session_->Memory(), 1);
        EXPECT_TRUE(Component().GetPropValue(0, v.data()));
        return hostkit::TextOf(v[0]);
    }

    bool WaitForEvents(size_t n) {
        return PumpUntil([&] { return Connection().EventCount() >= n; }, kWaitMs);
    }
    // Pumps a while longer, so an event that should not come has had its chance.
    void Settle(int ms = 100) { PumpUntil([] { return false; }, ms); }
};

// ---- methods and the server's lifecycle ----

TEST_F(BridgeHost, ReleaseAnswersTheFileVersionAndASecondReleaseKeepsTheServer) {
    uint16_t code = 0;
    EXPECT_EQ(Func(u"Release", &code), std::u16string(kVersion));
    EXPECT_EQ(code, hostkit::code::PWStr);
    auto client = PipeClient::Connect();
    ASSERT_TRUE(client);
    // The client's serving thread and the next listener, which the serving thread starts.
    ASSERT_TRUE(PumpUntil([&] { return ThreadCount() >= threadsBefore_ + 2; }, kWaitMs));
    const size_t threadsServing = ThreadCount();

    EXPECT_EQ(Func(u"Release"), std::u16string(kVersion));
    EXPECT_EQ(ThreadCount(), threadsServing) << "a second Release started a second server";
    // The client of the first server is still served.
    client->Send(EventValue(u"still", u"served"));
    ASSERT_TRUE(WaitForEvents(1));
    EXPECT_THAT(Connection().Events(), ElementsAre(Ev(u"still", u"served")));
}

TEST_F(BridgeHost, DestroyWithoutReleaseAnswersEmpty) {
    uint16_t code = 99;
    EXPECT_EQ(Func(u"Destroy", &code), std::u16string());
    EXPECT_EQ(code, hostkit::code::Empty);
    EXPECT_TRUE(Proc(u"Destroy"));
    EXPECT_FALSE(PipeExists());
    EXPECT_THAT(Connection().CallNames(), ::testing::Not(::testing::Contains("AddError")));
}

TEST_F(BridgeHost, ReleaseDestroyReleaseServesAgain) {
    ASSERT_EQ(Func(u"Release"), std::u16string(kVersion));
    ASSERT_TRUE(PipeClient::Connect());
    ASSERT_TRUE(Proc(u"Destroy"));
    EXPECT_FALSE(PipeExists()) << "Destroy left the pipe open";
    EXPECT_EQ(ThreadCount(), threadsBefore_) << "Destroy left a thread running";

    ASSERT_EQ(Func(u"Release"), std::u16string(kVersion));
    auto client = PipeClient::Connect();
    ASSERT_TRUE(client) << "the second server does not listen";
    client->Send(EventValue(u"second", u"server"));
    ASSERT_TRUE(WaitForEvents(1));
    EXPECT_THAT(Connection().Events(), ElementsAre(Ev(u"second", u"server")));
}

struct NameCase {
    const char16_t* release;
    const char16_t* destroy;
};

TEST_F(BridgeHost, MethodsAnswerToBothNamesInAnyCase) {
    const NameCase cases[] = {
        {u"Release", u"Destroy"},     {u"Релиз", u"Завершить"}, {u"РЕЛИЗ", u"ЗАВЕРШИТЬ"},
        {u"рЕлИз", u"зАвЕрШиТь"}, {u"RELEASE", u"destroy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hostkit::ToUtf8(c.release));
        EXPECT_EQ(Method(c.release), 0u);
        EXPECT_EQ(Method(c.destroy), 1u);
        EXPECT_EQ(Func(c.release), std::u16string(kVersion));
        EXPECT_TRUE(PipeClient::Connect());
        EXPECT_TRUE(Proc(c.destroy));
        EXPECT_FALSE(PipeExists());
    }
}

TEST_F(BridgeHost, DestroyingTheObjectWhileServingStopsServerAndDisconnectsClients) {
    ASSERT_EQ(Func(u"Release"), std::u16string(kVersion));
    auto a = PipeClient::Connect();
    auto b = PipeClient::Connect();
    ASSERT_TRUE(a && b);
    a->Send(EventValue(u"before", u"destroy"));
    ASSERT_TRUE(WaitForEvents(1));

    session_->CloseObject();  // DestroyObject
    EXPECT_EQ(ThreadCount(), threadsBefore_) << "a thread of the DLL outlived its object";
    for (auto* c : {&*a, &*b}) {
        const DWORD err = c->Write(ValueDatagram(EventValue(u"after", u"destroy")));
        EXPECT_TRUE(err == ERROR_NO_DATA || err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED)
            << "write after destroy: " << err;
    }
    EXPECT_FALSE(PipeExists());
    Settle();
    EXPECT_EQ(Connection().EventCount(), 1u);
}

// ---- one server per pipe name, and nothing of it in other processes ----

// A second host process in the session is refused: it is told so, and no client of the pipe
// is lost to it. Once the first host has destroyed its server, a second host serves.
TEST_F(BridgeHost, SecondHostProcessIsRefusedAndEveryClientReachesTheFirst) {
    ASSERT_EQ(Func(u"Release"), std::u16string(kVersion));
    {
        testing::TChildProcess second(kHostTool, L"--seconds 30", {.captureOutput = true});
        // Its "Release" has been answered once it printed the version or gave up.
        ASSERT_TRUE(PumpUntil([&] { return second.Ended() || second.Printed("version "); }, kWaitMs));
        constexpr int kClients = 40;
        for (int i = 0; i < kClients; ++i) {
            auto client = PipeClient::Connect();
            ASSERT_TRUE(client) << "client " << i;
            client->Send(EventValue(u"client", Num(i)));
        }
        EXPECT_TRUE(WaitForEvents(kClients)) << Connection().EventCount() << " of " << kClients
                                             << " events reached the first host";
        ASSERT_TRUE(PumpUntil([&] { return second.Ended(); }, kWaitMs)) << second.Output();
        EXPECT_EQ(second.ExitCode(), 1u) << second.Output();
        EXPECT_THAT(second.Output(), HasSubstr("error code=1006 source=Release description=" +
                                               AsHostToolPrints(ServedElsewhereMessage()) + "\n"));
    }
    ASSERT_TRUE(Proc(u"Destroy"));

    testing::TChildProcess later(kHostTool, L"--count 1 --seconds 30", {.captureOutput = true});
    auto client = PipeClient::Connect();  // once the child has called "Release"
    ASSERT_TRUE(client) << later.Output();
    client->Send(EventValue(u"to", u"second"));
    ASSERT_TRUE(PumpUntil([&] { return later.Ended(); }, kWaitMs)) << later.Output();
    EXPECT_EQ(later.ExitCode(), 0u) << later.Output();
    EXPECT_THAT(later.Output(), HasSubstr("event source=VeltraneAxNative message=to data=second\n"));
}

// This host is the second one: its "Release" fails through the usual error path and leaves no
// server behind, and the same call succeeds once the other process has stopped serving.
TEST_F(BridgeHost, ReleaseWhileAnotherProcessServesFailsThenSucceedsOnceItHasGone) {
    constexpr int kClients = 3;
    testing::TChildProcess first(kHostTool, L"--count " + std::to_wstring(kClients) + L" --seconds 30",
                                 {.captureOutput = true});
    ASSERT_TRUE(PumpUntil([&] { return first.Ended() || first.Printed("version "); }, kWaitMs));
    ASSERT_FALSE(first.Ended()) << first.Output();

    Connection().ClearCalls();
    EXPECT_EQ(Func(u"Release"), std::nullopt);
    const auto calls = Connection().Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].entry, "AddError");
    EXPECT_THAT(calls[0].ints, ::testing::Contains(1006));
    EXPECT_THAT(calls[0].texts, ElementsAre(u"Release", ServedElsewhereMessage()));
    EXPECT_EQ(LastErrorDescription(), u"Function Релиз - " + ServedElsewhereMessage());

    for (int i = 0; i < kClients; ++i) {
        auto client = PipeClient::Connect();
        ASSERT_TRUE(client) << "client " << i;
        client->Send(EventValue(u"client", Num(i)));
    }
    ASSERT_TRUE(PumpUntil([&] { return first.Ended(); }, kWaitMs)) << first.Output();
    EXPECT_EQ(first.ExitCode(), 0u) << first.Output();
    EXPECT_THAT(first.Output(), HasSubstr("stopped after 3 events\n"));
    EXPECT_EQ(Connection().EventCount(), 0u);

    ASSERT_EQ(Func(u"Release"), std::u16string(kVersion));
    EXPECT_EQ(LastErrorDescription(), u"");
    auto client = PipeClient::Connect();
    ASSERT_TRUE(client);
    client->Send(EventValue(u"now", u"here"));
    ASSERT_TRUE(WaitForEvents(1));
    EXPECT_THAT(Connection().Events(), ElementsAre(Ev(u"now", u"here")));
}

// A program the host starts with handle inheritance while the server runs gets none of the
// server's handles: after "Destroy" no instance of the pipe is left for a client to write into
// unread, and a new server serves every client.
TEST_F(BridgeHost, ChildStartedWithInheritanceKeepsNoInstanceAlive) {
    ASSERT_EQ(Func(u"Release"), std::u16string(kVersion));
    auto served = PipeClient::Connect();  // a serving instance besides the listening one
    ASSERT_TRUE(served);
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    // Suspended, it holds whatever it inherited and does nothing else.
    testing::TChildProcess child(self, L"--gtest_list_tests", {.captureOutput = true, .creationFlags = CREATE_SUSPENDED});

    ASSERT_TRUE(Proc(u"Destroy"));
    EXPECT_FALSE(PipeExists()) << "an instance of the pipe outlived \"Destroy\" in the child";

    ASSERT_EQ(Func(u"Release"), std::u16string(kVersion));
    constexpr int kClients = 10;
    for (int i = 0; i < kClients; ++i) {
        auto client = PipeClient::Connect();
        ASSERT_TRUE(client) << "client " << i;
        client->Send(EventValue(u"client", Num(i)));
    }
    ASSERT_TRUE(WaitForEvents(kClients)) << Connection().EventCount() << " of " << kClients;
}

// ---- what clients send ----

class BridgeHostData : public BridgeHost, public ::testing::WithParamInterface<DataCase> {};

TEST_P(BridgeHostData, ValueBecomesEventOrNoneAndLaterDatagramsStillArrive) {
    ASSERT_EQ(Func(u"Release"), std::u16string(kVersion));
    auto client = PipeClient::Connect();
    ASSERT_TRUE(client);
    client->Send(GetParam().value);
    client->Send(EventValue(u"after", u"ok"));
    std::vector<HostEvent> expected;
    if (GetParam().event) expected.push_back(*GetParam().event);
    expected.push_back(Ev(u"after", u"ok"));
    ASSERT_TRUE(WaitForEvents(expected.size()));
    Settle(50);
    EXPECT_EQ(Connection().Events(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, BridgeHostData, ::testing::ValuesIn(DataCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BridgeHost, EventIsDepth100ThenTheEventThenItsCopiesReleased) {
    ASSERT_EQ(Func(u"Release"), std::u16string(kVersion));
    auto client = PipeClient::Connect();
    ASSERT_TRUE(client);
    Connection().ClearCalls();
    client->Send(EventValue(u"message", u"data"));
    ASSERT_TRUE(WaitForEvents(1));
    const auto calls = Connection().Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].entry, "SetEventBufferDepth");
    EXPECT_THAT(calls[0].ints, ElementsAre(100));
    EXPECT_EQ(calls[1].entry, "ExternalEvent");
    EXPECT_THAT(calls[1].texts, ElementsAre(u"VeltraneAxNative", u"message", u"data"));
    for (const void* block : calls[1].textBlocks) {
        EXPECT_FALSE(session_->Memory().IsLive(block)) << "a copy passed to ExternalEvent was not released";
        EXPECT_EQ(session_->Memory().SizeOf(block).value_or(0) % 2, 0u);
    }
}

TEST_F(BridgeHost, ClientInASeparateProcess) {
    ASSERT_EQ(Func(u"Release"), std::u16string(kVersion));
    constexpr int kCount = 20;
    testing::TChildProcess send(L"veltrane-send.exe",
                                L"\"from process\" \"Привет\" -n " + std::to_wstring(kCount));
    ASSERT_TRUE(send.Started()) << "cannot start veltrane-send.exe: " << GetLastError();
    ASSERT_TRUE(PumpUntil([&] { return send.Ended(); }, kWaitMs)) << "the client process did not finish";
    EXPECT_EQ(send.Wait(0), 0u);
    ASSERT_TRUE(WaitForEvents(kCount));
    Settle(50);
    EXPECT_EQ(Connection().Events(), std::vector<HostEvent>(kCount, Ev(u"from process", u"Привет")));
}

// ---- a host that refuses events ----

// The host's queue holds a few events and is drained now and then; the client sends more
// than the bridge's backlog holds, so the transport also has to hold the client back.
TEST_F(BridgeHost, HostThatRefusesEventsLosesNoneAndKeepsTheirOrder) {
    ASSERT_EQ(Func(u"Release"), std::u16string(kVersion));
    Connection().SetEventCapacity(50);
    auto client = PipeClient::Connect();
    ASSERT_TRUE(client);
    constexpr size_t kCount = 1200;
    std::vector<HostEvent> sent, received;
    for (size_t i = 0; i < kCount; ++i) {
        client->Send(EventValue(u"event", Num(i)));
        sent.push_back(Ev(u"event", Num(i)));
    }
    const ULONGLONG deadline = GetTickCount64() + 60000;
    while (received.size() < kCount && GetTickCount64() < deadline) {
        PumpUntil([&] { return Connection().EventCount() >= 50; }, 200);
        for (auto& e : Connection().DrainEvents()) received.push_back(e);
    }
    Settle();
    for (auto& e : Connection().DrainEvents()) received.push_back(e);
    EXPECT_GT(Connection().RefusedEventCount(), 0u) << "the host never refused: the test shows nothing";
    ASSERT_EQ(received.size(), kCount);
    EXPECT_EQ(received, sent);
}

}  // namespace
}  // namespace veltrane
