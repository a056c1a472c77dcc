// veltrane-send.exe: the datagrams it writes (its exit codes and messages: ToolCasesTest_win.cpp).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestPipeServer_win.h"
#include "veltrane_client.h"

namespace {

using testing::HasSubstr;
using veltrane::tools_test::Bytes;
using veltrane::tools_test::ProcessResult;
using veltrane::tools_test::RunProgram;
using veltrane::tools_test::TestPipeServer;
using veltrane::tools_test::UniquePipeName;
using veltrane::tools_test::Widen;

constexpr DWORD RunMs = 30000;   // bound for one run of the sender
constexpr DWORD ReadMs = 10000;

ProcessResult Send(std::vector<std::wstring> args) { return RunProgram(L"veltrane-send.exe", args, RunMs); }

// The payload of a datagram, after checking its header.
Bytes Payload(const std::optional<Bytes>& datagram) {
    if (!datagram || datagram->size() < VC_HEADER_SIZE) {
        ADD_FAILURE() << "no datagram";
        return {};
    }
    const Bytes& d = *datagram;
    EXPECT_EQ(d[0], 2);
    EXPECT_EQ(d[17], 1);
    uint32_t size = d[20] | d[21] << 8 | d[22] << 16 | static_cast<uint32_t>(d[23]) << 24;
    EXPECT_EQ(size, d.size() - VC_HEADER_SIZE);
    return Bytes(d.begin() + VC_HEADER_SIZE, d.end());
}

Bytes Encoded(const vc_value& v) {
    vc_buffer b{};
    EXPECT_EQ(vc_encode(&v, &b), VC_OK);
    Bytes out(b.data, b.data + b.size);
    vc_buffer_free(&b);
    return out;
}

// The default pipe is this session's; with no component running in the test prefix, nobody listens.
TEST(Sender, DefaultPipeIsTheSessionPipe) {
    char name[64];
    ASSERT_EQ(vc_pipe_name(name, sizeof name), VC_OK);
    ProcessResult r = Send({L"a", L"b", L"--timeout", L"0"});
    ASSERT_FALSE(r.timedOut);
    if (r.exitCode == 0) {
        EXPECT_THAT(r.out, HasSubstr(name));  // a component happens to run: it went there
    } else {
        EXPECT_EQ(r.exitCode, 1u);
        EXPECT_THAT(r.err, HasSubstr(name));
    }
}

// Arguments travel as UTF-16 from the command line to the OLE strings on the wire.
TEST(Sender, EventWithCyrillicTextRepeated) {
    TestPipeServer server(UniquePipeName("event"));
    ProcessResult r = Send({L"\u0421\u043E\u0431\u044B\u0442\u0438\u0435", L"\u0434\u0430\u043D\u043D\u044B\u0435 \"q\"",
                            L"-n", L"3", L"--pipe", Widen(server.Name())});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_THAT(r.out, HasSubstr("sent 3 datagrams to " + server.Name()));

    const vc_value items[] = {vc_text("\xD0\xA1\xD0\xBE\xD0\xB1\xD1\x8B\xD1\x82\xD0\xB8\xD0\xB5"),    // Событие
                              vc_text("\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5 \"q\"")};  // данные "q"
    const vc_value event = vc_array1(items, 0, 1);
    for (int i = 0; i < 3; ++i) {
        std::optional<Bytes> d = server.ReadMessage(ReadMs);
        EXPECT_EQ(Payload(d), Encoded(event)) << i;
        ASSERT_TRUE(d);
        EXPECT_EQ((*d)[8], i);  // packet numbers 0, 1, 2
    }
}

TEST(Sender, ValueExpressionGoesOutAsWritten) {
    TestPipeServer server(UniquePipeName("value"));
    ProcessResult r = Send({L"--value", L"[\"\u0447\u0438\u0441\u043B\u043E\", 1.5, s8:\"ab\", bytes:0A0B, true, null, [1, 2]]",
                            L"--pipe", Widen(server.Name())});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    const vc_value inner[] = {vc_int(1), vc_int(2)};
    const uint8_t bytes[] = {0x0A, 0x0B};
    const vc_value items[] = {vc_text("\xD1\x87\xD0\xB8\xD1\x81\xD0\xBB\xD0\xBE"),  // число
                              vc_double(1.5), vc_string8("ab", 2), vc_bytes(bytes, 2, 0),
                              vc_bool(1), vc_null(), vc_array1(inner, 0, 1)};
    EXPECT_EQ(Payload(server.ReadMessage(ReadMs)), Encoded(vc_array1(items, 0, 6)));
}

// 8-bit strings go out in the process's 8-bit code page; text it cannot hold is refused, not
// sent as question marks.
TEST(Sender, EightBitTextFollowsTheCodePage) {
    TestPipeServer server(UniquePipeName("s8"));
    ProcessResult ok = Send({L"--any", L"--value", L"s8:\"caf\u00E9\"", L"--pipe", Widen(server.Name())});
    ASSERT_FALSE(ok.timedOut);
    if (GetACP() == 1252 || GetACP() == 1251) {  // the two code pages this runs under
        ASSERT_EQ(ok.exitCode, GetACP() == 1252 ? 0u : 2u) << ok.err;
        if (GetACP() == 1252)
            EXPECT_EQ(Payload(server.ReadMessage(ReadMs)), (Bytes{0x06, 0x04, 'c', 'a', 'f', 0xE9}));
        else
            EXPECT_THAT(ok.err, HasSubstr("8-bit code page"));
    }
}

}  // namespace
