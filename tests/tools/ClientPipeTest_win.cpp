// The client library's pipe part against a minimal server of our own: what it connects to, what
// each send puts in one pipe message, and how it reports a missing, busy or vanished server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "TestPipeServer_win.h"
#include "veltrane_client.h"

// This executable's import slot for CreateFileW: the client library, linked in statically,
// calls through it.
extern "C" decltype(&CreateFileW) __imp_CreateFileW;

namespace {

using veltrane::tools_test::Bytes;
using veltrane::tools_test::TestPipeServer;
using veltrane::tools_test::UniquePipeName;

constexpr DWORD WaitMs = 10000;  // bound for anything that should happen at once

Bytes Datagram(const vc_value& v, int64_t packet) {
    vc_buffer b{};
    EXPECT_EQ(vc_frame_datagram(&v, packet, 0, &b), VC_OK);
    Bytes out(b.data, b.data + b.size);
    vc_buffer_free(&b);
    return out;
}

struct Conn {
    vc_conn c{};
    ~Conn() { vc_close(&c); }
};

TEST(ClientPipe, PipeNameIsBaseNameAndSession) {
    DWORD session = 0;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    char name[64];
    ASSERT_EQ(vc_pipe_name(name, sizeof name), VC_OK);
    EXPECT_EQ(std::string(name), "\\\\.\\PIPE\\VeltraneAxNative" + std::to_string(session));
    char small[10];
    EXPECT_EQ(vc_pipe_name(small, sizeof small), VC_E_ARGUMENT);
}

// Records the flags of every CreateFileW of this executable while it lives, and opens as asked.
class OpenFlagsRecorder {
public:
    OpenFlagsRecorder() : real_(__imp_CreateFileW) {
        current_ = this;
        Patch(&Record);
    }
    ~OpenFlagsRecorder() {
        Patch(real_);
        current_ = nullptr;
    }
    std::vector<DWORD> flags;

private:
    static HANDLE WINAPI Record(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                                DWORD flagsAndAttributes, HANDLE templ) {
        current_->flags.push_back(flagsAndAttributes);
        return current_->real_(name, access, share, sa, disposition, flagsAndAttributes, templ);
    }
    static void Patch(decltype(&CreateFileW) to) {
        DWORD old = 0;
        ASSERT_TRUE(VirtualProtect(&__imp_CreateFileW, sizeof to, PAGE_READWRITE, &old));
        __imp_CreateFileW = to;
        VirtualProtect(&__imp_CreateFileW, sizeof to, old, &old);
    }
    static inline OpenFlagsRecorder* current_ = nullptr;
    decltype(&CreateFileW) real_;
};

// The pipe is opened for identification only: the process serving the name may learn who the
// client is, but cannot act with its token.
TEST(ClientPipe, OpensThePipeForIdentificationOnly) {
    TestPipeServer server(UniquePipeName("sqos"));
    std::vector<DWORD> flags;
    {
        OpenFlagsRecorder recorder;
        Conn conn;
        EXPECT_EQ(vc_connect_to(&conn.c, server.Name().c_str(), WaitMs), VC_OK);
        flags = recorder.flags;
    }
    ASSERT_FALSE(flags.empty());
    for (DWORD f : flags) {
        EXPECT_TRUE(f & SECURITY_SQOS_PRESENT) << std::hex << f;
        EXPECT_EQ(f & (SECURITY_IDENTIFICATION | SECURITY_IMPERSONATION | SECURITY_DELEGATION),
                  DWORD{SECURITY_IDENTIFICATION})
            << std::hex << f;
    }
}

// Every send is one message holding exactly one datagram, packet numbers counting from 0.
TEST(ClientPipe, EachSendIsOneDatagramMessage) {
    TestPipeServer server(UniquePipeName("send"));
    Conn conn;
    ASSERT_EQ(vc_connect_to(&conn.c, server.Name().c_str(), WaitMs), VC_OK);

    const vc_value number = vc_double(1.5);
    std::string big(100000, 'z');  // longer than the server's first read: still one message
    const vc_value text = vc_string8(big.data(), big.size());
    // A message larger than the pipe's buffer blocks its writer until read, so write from a thread.
    vc_error results[3] = {VC_E_SYSTEM, VC_E_SYSTEM, VC_E_SYSTEM};
    std::thread writer([&] {
        results[0] = vc_send_event(&conn.c, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "1.5");  // "Привет"
        results[1] = vc_send_value(&conn.c, &number);
        results[2] = vc_send_value(&conn.c, &text);
    });

    vc_value items[] = {vc_text("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"), vc_text("1.5")};
    const vc_value event = vc_array1(items, 0, 1);
    EXPECT_EQ(server.ReadMessage(WaitMs), Datagram(event, 0));
    EXPECT_EQ(server.ReadMessage(WaitMs), Datagram(number, 1));
    EXPECT_EQ(server.ReadMessage(WaitMs), Datagram(text, 2));
    server.Close();  // a writer still blocked fails now instead of hanging the join
    writer.join();
    for (vc_error e : results)
        EXPECT_EQ(e, VC_OK) << vc_strerror(e);
}

TEST(ClientPipe, NoServerIsReportedAsSuch) {
    Conn conn;
    EXPECT_EQ(vc_connect_to(&conn.c, UniquePipeName("absent").c_str(), 1000), VC_E_NO_SERVER);
    EXPECT_EQ(conn.c.handle, nullptr);
    const vc_value v = vc_null();
    EXPECT_EQ(vc_send_value(&conn.c, &v), VC_E_NOT_CONNECTED);
}

// With the only instance taken, a second client waits no longer than its time-out.
TEST(ClientPipe, BusyServerEndsInBusyAfterTheTimeout) {
    TestPipeServer server(UniquePipeName("busy"), 1);
    Conn first, second;
    ASSERT_EQ(vc_connect_to(&first.c, server.Name().c_str(), WaitMs), VC_OK);
    ASSERT_TRUE(server.WaitForClient(WaitMs));
    EXPECT_EQ(vc_connect_to(&second.c, server.Name().c_str(), 200), VC_E_BUSY);
    EXPECT_EQ(second.c.handle, nullptr);
}

// When the instance frees up within the time-out, the waiting client gets it and is heard.
TEST(ClientPipe, BusyServerIsWaitedFor) {
    TestPipeServer server(UniquePipeName("wait"), 1);
    Conn first, second;
    ASSERT_EQ(vc_connect_to(&first.c, server.Name().c_str(), WaitMs), VC_OK);
    ASSERT_TRUE(server.WaitForClient(WaitMs));

    vc_error secondResult = VC_E_SYSTEM;
    std::thread waiter([&] { secondResult = vc_connect_to(&second.c, server.Name().c_str(), WaitMs); });
    Sleep(100);  // let the waiter find the pipe busy; correctness does not depend on it
    vc_close(&first.c);
    server.DisconnectAndListen();
    waiter.join();
    ASSERT_EQ(secondResult, VC_OK);
    const vc_value v = vc_int(7);
    ASSERT_EQ(vc_send_value(&second.c, &v), VC_OK);
    EXPECT_EQ(server.ReadMessage(WaitMs), Datagram(v, 0));
}

// A server that does not read: the send ends at its time-out with its own code, and the
// connection is closed, since the server may hold part of the message.
TEST(ClientPipe, WriteTimeOutEndsTheSendAndClosesTheConnection) {
    TestPipeServer server(UniquePipeName("stalled"));
    Conn conn;
    ASSERT_EQ(vc_connect_to(&conn.c, server.Name().c_str(), WaitMs), VC_OK);
    ASSERT_EQ(vc_set_write_timeout(&conn.c, 200), VC_OK);
    std::string big(4u << 20, 'z');  // more than the pipe's buffer holds
    const vc_value v = vc_string8(big.data(), big.size());
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(vc_send_value(&conn.c, &v), VC_E_TIMEOUT);
    EXPECT_GE(GetTickCount64() - start, 150u);
    EXPECT_EQ(conn.c.handle, nullptr);
    EXPECT_EQ(vc_send_value(&conn.c, &v), VC_E_NOT_CONNECTED);
    EXPECT_THAT(vc_strerror(VC_E_TIMEOUT), testing::HasSubstr("may or may not have been read"));
}

// Without a time-out, a write waits for a slow reader and succeeds.
TEST(ClientPipe, WriteWithoutTimeOutWaitsForASlowReader) {
    TestPipeServer server(UniquePipeName("slow"));
    Conn conn;
    ASSERT_EQ(vc_connect_to(&conn.c, server.Name().c_str(), WaitMs), VC_OK);
    std::string big(4u << 20, 'y');
    const vc_value v = vc_string8(big.data(), big.size());
    vc_error result = VC_E_SYSTEM;
    std::thread writer([&] { result = vc_send_value(&conn.c, &v); });
    Sleep(300);
    EXPECT_EQ(server.ReadMessage(WaitMs), Datagram(v, 0));
    server.Close();
    writer.join();
    EXPECT_EQ(result, VC_OK) << vc_strerror(result);
}

TEST(ClientPipe, VanishedServerIsReportedAsDisconnected) {
    TestPipeServer server(UniquePipeName("gone"));
    Conn conn;
    ASSERT_EQ(vc_connect_to(&conn.c, server.Name().c_str(), WaitMs), VC_OK);
    ASSERT_TRUE(server.WaitForClient(WaitMs));
    server.Close();
    const vc_value v = vc_bool(1);
    EXPECT_EQ(vc_send_value(&conn.c, &v), VC_E_DISCONNECTED);
}

// A value that cannot be encoded never reaches the pipe, and the connection stays usable.
TEST(ClientPipe, RefusedValueSendsNothing) {
    TestPipeServer server(UniquePipeName("refused"));
    Conn conn;
    ASSERT_EQ(vc_connect_to(&conn.c, server.Name().c_str(), WaitMs), VC_OK);
    EXPECT_EQ(vc_send_event(&conn.c, "bad \xFF utf-8", "x"), VC_E_UTF8);
    EXPECT_EQ(vc_send_event(&conn.c, nullptr, "x"), VC_E_ARGUMENT);
    const vc_value ok = vc_empty();
    ASSERT_EQ(vc_send_value(&conn.c, &ok), VC_OK);
    EXPECT_EQ(server.ReadMessage(WaitMs), Datagram(ok, 0));
}

TEST(ClientPipe, CloseIsSafeTwiceAndOnZeroed) {
    vc_conn zero{};
    vc_close(&zero);
    vc_close(&zero);
    vc_close(nullptr);
    EXPECT_EQ(zero.handle, nullptr);
}

}  // namespace
