// The real Veltrane_Native.dll, loaded and driven as the host drives it, with real pipe clients
// (in this process and in a separate one). Data reaches the component through this thread's
// message loop, so every wait pumps, and every wait has a bound.
#include <windows.h>
#include <tlhelp32.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include "BridgeCases.h"
#include "HostComponent.h"
#include "HostLibrary.h"
#include "HostObjects.h"

namespace veltrane {
namespace {

using namespace bridgetest;
using testhost::HostComponent;
using testhost::HostEvent;
using testhost::HostLibrary;
using testhost::HostVariants;
using testhost::PumpUntil;
using testhost::TestConnection;
using testhost::TestMemoryManager;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr int kWaitMs = 10000;  // bound of every wait for something the DLL does in the background
constexpr char16_t kVersion[] = u"3.0.7.44";

std::wstring ExeFolder() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// The pipe of this session, named as the server names it.
std::wstring PipePath() {
    DWORD session = 9999;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) session = 9999;
    return L"\\\\.\\PIPE\\VeltraneAxNative" + std::to_wstring(session);
}

// Threads of this process: the DLL may leave none behind once its object is destroyed.
size_t ThreadCount() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return 0;
    size_t n = 0;
    THREADENTRY32 te{};
    te.dwSize = sizeof te;
    for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te))
        if (te.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    CloseHandle(snap);
    return n;
}

struct HandleCloser {
    void operator()(HANDLE h) const noexcept {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// A pipe client in this process.
class PipeClient {
public:
    // Connects within the bound; empty when no server listens.
    static std::optional<PipeClient> Connect(int timeoutMs = kWaitMs) {
        const std::wstring name = PipePath();
        const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
        for (;;) {
            HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                DWORD mode = PIPE_READMODE_MESSAGE;
                SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
                return PipeClient(UniqueHandle(h));
            }
            if (GetTickCount64() >= deadline) return std::nullopt;
            if (GetLastError() == ERROR_PIPE_BUSY)
                WaitNamedPipeW(name.c_str(), 50);
            else
                Sleep(10);  // the listener has not created its instance yet
        }
    }
    // One pipe message; the last error on failure, 0 on success.
    DWORD Write(const std::vector<uint8_t>& bytes) {
        DWORD written = 0;
        if (WriteFile(handle_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) return 0;
        return GetLastError();
    }
    void Send(const Value& v) { ASSERT_EQ(Write(Datagram(v)), 0u); }

private:
    explicit PipeClient(UniqueHandle h) : handle_(std::move(h)) {}
    UniqueHandle handle_;
};

// No server: opening the pipe fails at once because no instance of that name exists.
bool PipeExists() {
    HANDLE h = CreateFileW(PipePath().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return true;
    }
    return GetLastError() == ERROR_PIPE_BUSY;
}

// What "Release" reports while another process serves the pipe.
std::u16string ServedElsewhereMessage() {
    const std::wstring pipe = PipePath();
    return u"Канал с указанным именем уже обслуживает другой процесс. [" + std::u16string(pipe.begin(), pipe.end()) +
           u"]";
}

// A program started as a child of this process, with handle inheritance, as hosts often start
// their own programs. Both its output streams go to a file that can be read while it runs. It
// is killed if it outlives its owner.
class ChildProcess {
public:
    ChildProcess(const std::wstring& path, const std::wstring& args, DWORD creationFlags = 0) {
        std::wstring dir(MAX_PATH + 1, L'\0');
        dir.resize(GetTempPathW(static_cast<DWORD>(dir.size()), dir.data()));
        wchar_t file[MAX_PATH + 1] = {};
        if (dir.empty() || !GetTempFileNameW(dir.c_str(), L"vch", 0, file))
            throw std::runtime_error("no temporary file for the child's output");
        outputPath_ = file;
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        UniqueHandle out(CreateFileW(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr));
        if (out.get() == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open the child's output file");
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = out.get();
        si.hStdError = out.get();
        std::wstring cmd = L"\"" + path + L"\" " + args;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(path.c_str(), cmd.data(), nullptr, nullptr, TRUE, creationFlags, nullptr, nullptr, &si,
                            &pi))
            throw std::runtime_error("cannot start a child process: error " + std::to_string(GetLastError()));
        process_.reset(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    ~ChildProcess() {
        if (!Exited()) {
            TerminateProcess(process_.get(), 99);
            WaitForSingleObject(process_.get(), kWaitMs);
        }
        process_.reset();
        DeleteFileW(outputPath_.c_str());
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Exited() const { return WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0; }
    DWORD ExitCode() const {
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(process_.get(), &code);
        return code;
    }
    // What it has written so far.
    std::string Output() const {
        UniqueHandle in(CreateFileW(outputPath_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
        std::string text;
        if (in.get() == INVALID_HANDLE_VALUE) return text;
        char chunk[4096];
        DWORD n = 0;
        while (ReadFile(in.get(), chunk, sizeof chunk, &n, nullptr) && n > 0) text.append(chunk, n);
        return text;
    }
    bool Printed(const std::string& text) const { return Output().find(text) != std::string::npos; }

private:
    UniqueHandle process_;
    std::wstring outputPath_;
};

std::wstring HostTool() { return ExeFolder() + L"veltrane-host.exe"; }

// A text as veltrane-host prints it (its backslashes doubled).
std::string AsHostToolPrints(std::u16string_view text) {
    std::string out;
    for (char c : testhost::ToUtf8(text)) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

class BridgeHost : public ::testing::Test {
protected:
    void SetUp() override {
        threadsBefore_ = ThreadCount();
        library_ = std::make_unique<HostLibrary>(L"Veltrane_Native.dll");
        component_ = std::make_unique<HostComponent>(library_->Exports(), u"VeltraneAxNative");
        ASSERT_TRUE(component_->SetMemManager(&memory_));
        ASSERT_TRUE(component_->Init(&connection_));
        component_->GetInfo();
        ASSERT_EQ(component_->RegisterExtensionAs(), std::u16string(u"VeltraneAxNative"));
    }
    void TearDown() override {
        component_.reset();
        library_.reset();
        EXPECT_THAT(connection_.Violations(), IsEmpty());
        EXPECT_THAT(memory_.Violations(), IsEmpty());
        EXPECT_EQ(memory_.LiveCount(), 0u) << "host memory left allocated";
    }

    uint32_t Method(const std::u16string& name) { return component_->FindMethod(name); }
    // As a function: the answer's text, or nullopt when the call failed; code gets its type.
    std::optional<std::u16string> Func(const std::u16string& name, uint16_t* code = nullptr) {
        HostVariants ret(memory_, 1);
        if (!component_->CallAsFunc(Method(name), ret.data(), nullptr, 0)) return std::nullopt;
        if (code) *code = ret[0].vt;
        return ret[0].vt == testhost::code::PWStr ? testhost::TextOf(ret[0]) : std::u16string();
    }
    bool Proc(const std::u16string& name) { return component_->CallAsProc(Method(name), nullptr, 0); }
    std::u16string LastErrorDescription() {
        HostVariants v(memory_, 1);
        EXPECT_TRUE(component_->GetPropValue(0, v.data()));
        return testhost::TextOf(v[0]);
    }

    bool WaitForEvents(size_t n) {
        return PumpUntil([&] { return connection_.EventCount() >= n; }, kWaitMs);
    }
    // Pumps a while longer, so an event that should not come has had its chance.
    void Settle(int ms = 100) { PumpUntil([] { return false; }, ms); }

    size_t threadsBefore_ = 0;
    TestMemoryManager memory_;
    TestConnection connection_{&memory_};
    std::unique_ptr<HostLibrary> library_;
    std::unique_ptr<HostComponent> component_;
};

// ---- methods and the server's lifecycle ----

TEST_F(BridgeHost, ReleaseAnswersTheFileVersionAndASecondReleaseKeepsTheServer) {
    uint16_t code = 0;
    EXPECT_EQ(Func(u"Release", &code), std::u16string(kVersion));
    EXPECT_EQ(code, testhost::code::PWStr);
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
    EXPECT_THAT(connection_.Events(), ElementsAre(Ev(u"still", u"served")));
}

TEST_F(BridgeHost, DestroyWithoutReleaseAnswersEmpty) {
    uint16_t code = 99;
    EXPECT_EQ(Func(u"Destroy", &code), std::u16string());
    EXPECT_EQ(code, testhost::code::Empty);
    EXPECT_TRUE(Proc(u"Destroy"));
    EXPECT_FALSE(PipeExists());
    EXPECT_THAT(connection_.CallNames(), ::testing::Not(::testing::Contains("AddError")));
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
    EXPECT_THAT(connection_.Events(), ElementsAre(Ev(u"second", u"server")));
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
        SCOPED_TRACE(testhost::ToUtf8(c.release));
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

    component_.reset();  // DestroyObject
    EXPECT_EQ(ThreadCount(), threadsBefore_) << "a thread of the DLL outlived its object";
    for (auto* c : {&*a, &*b}) {
        const DWORD err = c->Write(Datagram(EventValue(u"after", u"destroy")));
        EXPECT_TRUE(err == ERROR_NO_DATA || err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED)
            << "write after destroy: " << err;
    }
    EXPECT_FALSE(PipeExists());
    Settle();
    EXPECT_EQ(connection_.EventCount(), 1u);
}

// ---- one server per pipe name, and nothing of it in other processes ----

// A second host process in the session is refused: it is told so, and no client of the pipe
// is lost to it. Once the first host has destroyed its server, a second host serves.
TEST_F(BridgeHost, SecondHostProcessIsRefusedAndEveryClientReachesTheFirst) {
    ASSERT_EQ(Func(u"Release"), std::u16string(kVersion));
    {
        ChildProcess second(HostTool(), L"--seconds 30");
        // Its "Release" has been answered once it printed the version or gave up.
        ASSERT_TRUE(PumpUntil([&] { return second.Exited() || second.Printed("version "); }, kWaitMs));
        constexpr int kClients = 40;
        for (int i = 0; i < kClients; ++i) {
            auto client = PipeClient::Connect();
            ASSERT_TRUE(client) << "client " << i;
            client->Send(EventValue(u"client", Num(i)));
        }
        EXPECT_TRUE(WaitForEvents(kClients)) << connection_.EventCount() << " of " << kClients
                                             << " events reached the first host";
        ASSERT_TRUE(PumpUntil([&] { return second.Exited(); }, kWaitMs)) << second.Output();
        EXPECT_EQ(second.ExitCode(), 1u) << second.Output();
        EXPECT_THAT(second.Output(), HasSubstr("error code=1006 source=Release description=" +
                                               AsHostToolPrints(ServedElsewhereMessage()) + "\n"));
    }
    ASSERT_TRUE(Proc(u"Destroy"));

    ChildProcess later(HostTool(), L"--count 1 --seconds 30");
    auto client = PipeClient::Connect();  // once the child has called "Release"
    ASSERT_TRUE(client) << later.Output();
    client->Send(EventValue(u"to", u"second"));
    ASSERT_TRUE(PumpUntil([&] { return later.Exited(); }, kWaitMs)) << later.Output();
    EXPECT_EQ(later.ExitCode(), 0u) << later.Output();
    EXPECT_THAT(later.Output(), HasSubstr("event source=VeltraneAxNative message=to data=second\n"));
}

// This host is the second one: its "Release" fails through the usual error path and leaves no
// server behind, and the same call succeeds once the other process has stopped serving.
TEST_F(BridgeHost, ReleaseWhileAnotherProcessServesFailsThenSucceedsOnceItHasGone) {
    constexpr int kClients = 3;
    ChildProcess first(HostTool(), L"--count " + std::to_wstring(kClients) + L" --seconds 30");
    ASSERT_TRUE(PumpUntil([&] { return first.Exited() || first.Printed("version "); }, kWaitMs));
    ASSERT_FALSE(first.Exited()) << first.Output();

    connection_.ClearCalls();
    EXPECT_EQ(Func(u"Release"), std::nullopt);
    const auto calls = connection_.Calls();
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
    ASSERT_TRUE(PumpUntil([&] { return first.Exited(); }, kWaitMs)) << first.Output();
    EXPECT_EQ(first.ExitCode(), 0u) << first.Output();
    EXPECT_THAT(first.Output(), HasSubstr("stopped after 3 events\n"));
    EXPECT_EQ(connection_.EventCount(), 0u);

    ASSERT_EQ(Func(u"Release"), std::u16string(kVersion));
    EXPECT_EQ(LastErrorDescription(), u"");
    auto client = PipeClient::Connect();
    ASSERT_TRUE(client);
    client->Send(EventValue(u"now", u"here"));
    ASSERT_TRUE(WaitForEvents(1));
    EXPECT_THAT(connection_.Events(), ElementsAre(Ev(u"now", u"here")));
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
    ChildProcess child(self, L"--gtest_list_tests", CREATE_SUSPENDED);

    ASSERT_TRUE(Proc(u"Destroy"));
    EXPECT_FALSE(PipeExists()) << "an instance of the pipe outlived \"Destroy\" in the child";

    ASSERT_EQ(Func(u"Release"), std::u16string(kVersion));
    constexpr int kClients = 10;
    for (int i = 0; i < kClients; ++i) {
        auto client = PipeClient::Connect();
        ASSERT_TRUE(client) << "client " << i;
        client->Send(EventValue(u"client", Num(i)));
    }
    ASSERT_TRUE(WaitForEvents(kClients)) << connection_.EventCount() << " of " << kClients;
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
    EXPECT_EQ(connection_.Events(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, BridgeHostData, ::testing::ValuesIn(DataCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BridgeHost, EventIsDepth100ThenTheEventThenItsCopiesReleased) {
    ASSERT_EQ(Func(u"Release"), std::u16string(kVersion));
    auto client = PipeClient::Connect();
    ASSERT_TRUE(client);
    connection_.ClearCalls();
    client->Send(EventValue(u"message", u"data"));
    ASSERT_TRUE(WaitForEvents(1));
    const auto calls = connection_.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].entry, "SetEventBufferDepth");
    EXPECT_THAT(calls[0].ints, ElementsAre(100));
    EXPECT_EQ(calls[1].entry, "ExternalEvent");
    EXPECT_THAT(calls[1].texts, ElementsAre(u"VeltraneAxNative", u"message", u"data"));
    for (const void* block : calls[1].textBlocks) {
        EXPECT_FALSE(memory_.IsLive(block)) << "a copy passed to ExternalEvent was not released";
        EXPECT_EQ(memory_.SizeOf(block).value_or(0) % 2, 0u);
    }
}

TEST_F(BridgeHost, ClientInASeparateProcess) {
    ASSERT_EQ(Func(u"Release"), std::u16string(kVersion));
    constexpr int kCount = 20;
    std::wstring cmd = L"\"" + ExeFolder() + L"veltrane-send.exe\" \"from process\" \"Привет\" -n " +
                       std::to_wstring(kCount);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << "cannot start veltrane-send.exe: " << GetLastError();
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    const bool exited =
        PumpUntil([&] { return WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0; }, kWaitMs);
    if (!exited) TerminateProcess(process.get(), 1);
    ASSERT_TRUE(exited) << "the client process did not finish";
    DWORD exitCode = 99;
    GetExitCodeProcess(process.get(), &exitCode);
    EXPECT_EQ(exitCode, 0u);
    ASSERT_TRUE(WaitForEvents(kCount));
    Settle(50);
    EXPECT_EQ(connection_.Events(), std::vector<HostEvent>(kCount, Ev(u"from process", u"Привет")));
}

// ---- a host that refuses events ----

// The host's queue holds a few events and is drained now and then; the client sends more
// than the bridge's backlog holds, so the transport also has to hold the client back.
TEST_F(BridgeHost, HostThatRefusesEventsLosesNoneAndKeepsTheirOrder) {
    ASSERT_EQ(Func(u"Release"), std::u16string(kVersion));
    connection_.SetEventCapacity(50);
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
        PumpUntil([&] { return connection_.EventCount() >= 50; }, 200);
        for (auto& e : connection_.DrainEvents()) received.push_back(e);
    }
    Settle();
    for (auto& e : connection_.DrainEvents()) received.push_back(e);
    EXPECT_GT(connection_.RefusedEventCount(), 0u) << "the host never refused: the test shows nothing";
    ASSERT_EQ(received.size(), kCount);
    EXPECT_EQ(received, sent);
}

}  // namespace
}  // namespace veltrane
