// veltrane-host.exe as a user runs it: with the real DLL it prints the version and one line per
// event, escapes what would break a line, and tells by its exit code how it stopped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "TestPipeServer_win.h"
#include "veltrane_client.h"

namespace {

using testing::HasSubstr;
using veltrane::tools_test::ProcessResult;
using veltrane::tools_test::RunProgram;

constexpr DWORD HostRunMs = 60000;  // bound for one host run; its own --seconds ends it sooner
constexpr int ConnectTries = 400;   // x 50 ms: the pipe appears once the host has called "Release"

ProcessResult Host(std::vector<std::wstring> args) { return RunProgram(L"veltrane-host.exe", args, HostRunMs); }

TEST(HostTool, PrintsVersionAndEachEventOnItsOwnLine) {
    ProcessResult r;
    std::thread host([&] { r = Host({L"--count", L"2", L"--seconds", L"40"}); });

    vc_conn conn{};
    vc_error e = VC_E_NO_SERVER;
    for (int i = 0; i < ConnectTries && e == VC_E_NO_SERVER; ++i) {
        e = vc_connect(&conn, 5000);
        if (e == VC_E_NO_SERVER)
            Sleep(50);
    }
    EXPECT_EQ(e, VC_OK) << vc_strerror(e);
    if (e == VC_OK) {
        EXPECT_EQ(vc_send_event(&conn, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "two\nlines\\tab\t"), VC_OK);
        const vc_value items[] = {vc_text("n"), vc_double(1.5)};
        const vc_value number = vc_array1(items, 0, 1);
        EXPECT_EQ(vc_send_value(&conn, &number), VC_OK);
    }
    vc_close(&conn);
    host.join();

    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_THAT(r.out, HasSubstr("version 3.0.7.44\n"));
    EXPECT_THAT(r.out, HasSubstr("event source=VeltraneAxNative message=Привет data=two\\nlines\\\\tab\\t\n"));
    EXPECT_THAT(r.out, HasSubstr("event source=VeltraneAxNative message=n data=1,5\n"));
    EXPECT_THAT(r.out, HasSubstr("stopped after 2 events\n"));
}

TEST(HostTool, CountNotReachedInTimeExits3) {
    ProcessResult r = Host({L"--count", L"1", L"--seconds", L"1"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 3u) << r.err;
    EXPECT_THAT(r.out, HasSubstr("version 3.0.7.44\n"));
    EXPECT_THAT(r.out, HasSubstr("stopped after 0 events\n"));
}

}  // namespace
