// The client library against the real component: Veltrane_Native.dll loaded by the host kit,
// "Release" called, values sent through the session's pipe, events read back from the host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DllSessionTest_win.h"
#include "hostkit/MessagePump.h"
#include "TestPipeServer_win.h"
#include "veltrane_client.h"

namespace {

using namespace veltrane::hostkit;

constexpr unsigned ConnectMs = 10000;
constexpr int EventsMs = 20000;  // bound for events that should arrive at once

class ClientRoundTrip : public veltrane::testing::DllSessionTest {
protected:
    void SetUp() override {
        DllSessionTest::SetUp();
        ASSERT_EQ(session_->Func(u"Release"), u"3.0.7.44");
    }
    void TearDown() override {
        if (session_ && session_->HasObject()) session_->Proc(u"Destroy");
        DllSessionTest::TearDown();
    }

    // Pumps the host thread's messages until n events have arrived (or the bound passes).
    std::vector<HostEvent> WaitForEvents(size_t n) {
        PumpUntil([&] { return Connection().EventCount() >= n; }, EventsMs);
        return Connection().Events();
    }
};

struct Conn {
    vc_conn c{};
    ~Conn() { vc_close(&c); }
};

// "Release" starts the first listener on a thread of its own and returns; the pipe appears a
// moment later, so a client that comes right after retries while nobody listens yet.
vc_error ConnectWhenUp(vc_conn* conn) {
    constexpr int Tries = 200;  // x 50 ms
    vc_error e = VC_E_NO_SERVER;
    for (int i = 0; i < Tries && e == VC_E_NO_SERVER; ++i) {
        e = vc_connect(conn, ConnectMs);
        if (e == VC_E_NO_SERVER)
            Sleep(50);
    }
    return e;
}

HostEvent Event(std::u16string message, std::u16string data) {
    return HostEvent{u"VeltraneAxNative", std::move(message), std::move(data)};
}

// Each value is sent in turn; only those that make an event show up, in order, and a value the
// component cannot use does not stop it from hearing the next.
TEST_F(ClientRoundTrip, ValuesBecomeEventsInOrder) {
    const uint8_t abBytes[] = {'a', 'b'};
    const vc_value cyrillic[] = {vc_text("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"),  // Привет
                                 vc_text("\xD0\xBC\xD0\xB8\xD1\x80")};                         // мир
    const vc_value number[] = {vc_text("n"), vc_double(1.5)};
    const vc_value integers[] = {vc_int(5), vc_int(70000)};
    const vc_value eightBit[] = {vc_string8("ab", 2), vc_string8("", 0)};
    const vc_value emptyFirst[] = {vc_empty(), vc_text("x")};
    const vc_value three[] = {vc_text("a"), vc_text("b"), vc_text("c")};
    const vc_value one[] = {vc_text("only")};
    const vc_value nullFirst[] = {vc_null(), vc_text("x")};
    const vc_value bytesFirst[] = {vc_bytes(abBytes, 2, 0), vc_text("x")};
    const vc_value end[] = {vc_text("end"), vc_text("end")};

    const struct {
        const char* name;
        vc_value value;
        std::optional<HostEvent> expected;
    } cases[] = {
        {"cyrillic texts", vc_array1(cyrillic, 0, 1), Event(u"Привет", u"мир")},
        {"double with decimal comma", vc_array1(number, 0, 1), Event(u"n", u"1,5")},
        {"integers in decimal", vc_array1(integers, 0, 1), Event(u"5", u"70000")},
        {"8-bit strings", vc_array1(eightBit, 0, 1), Event(u"ab", u"")},
        {"empty is empty text", vc_array1(emptyFirst, 0, 1), Event(u"", u"x")},
        {"elements past 1 ignored", vc_array1(three, 0, 2), Event(u"a", u"b")},
        {"not an array", vc_text("plain"), std::nullopt},
        {"one-based array", vc_array1(cyrillic, 1, 2), std::nullopt},
        {"single element", vc_array1(one, 0, 0), std::nullopt},
        {"null has no text", vc_array1(nullFirst, 0, 1), std::nullopt},
        {"byte array has no text", vc_array1(bytesFirst, 0, 1), std::nullopt},
        {"two dimensions", vc_array2(cyrillic, 0, 0, 0, 1), std::nullopt},
        {"sentinel", vc_array1(end, 0, 1), Event(u"end", u"end")},
    };

    Conn conn;
    ASSERT_EQ(ConnectWhenUp(&conn.c), VC_OK);
    std::vector<HostEvent> expected;
    for (const auto& c : cases) {
        ASSERT_EQ(vc_send_value(&conn.c, &c.value), VC_OK) << c.name;
        if (c.expected)
            expected.push_back(*c.expected);
    }
    EXPECT_EQ(WaitForEvents(expected.size()), expected);
    PumpUntil([] { return false; }, 200);  // nothing more is on its way
    EXPECT_EQ(Connection().EventCount(), expected.size());
}

// Several clients at once: every event arrives, and each client's events keep their order.
TEST_F(ClientRoundTrip, ConcurrentClientsLoseNothing) {
    constexpr int Clients = 4, PerClient = 25;
    std::vector<std::thread> senders;
    std::vector<vc_error> results(Clients, VC_E_SYSTEM);
    for (int c = 0; c < Clients; ++c) {
        senders.emplace_back([c, &results] {
            Conn conn;
            vc_error e = ConnectWhenUp(&conn.c);
            const std::string message = "client" + std::to_string(c);
            for (int i = 0; i < PerClient && e == VC_OK; ++i)
                e = vc_send_event(&conn.c, message.c_str(), std::to_string(i).c_str());
            results[static_cast<size_t>(c)] = e;
        });
    }
    // The events reach the host only while its thread pumps, so pump while the clients send.
    std::vector<HostEvent> events = WaitForEvents(Clients * PerClient);
    for (std::thread& t : senders)
        t.join();
    for (vc_error e : results)
        EXPECT_EQ(e, VC_OK) << vc_strerror(e);
    ASSERT_EQ(events.size(), static_cast<size_t>(Clients * PerClient));
    std::vector<int> next(Clients, 0);
    for (const HostEvent& e : events) {
        ASSERT_EQ(e.message.rfind(u"client", 0), 0u);
        int c = e.message.back() - u'0';
        ASSERT_GE(c, 0);
        ASSERT_LT(c, Clients);
        EXPECT_EQ(ToUtf8(e.data), std::to_string(next[static_cast<size_t>(c)]++)) << "client " << c;
    }
}

// "Destroy" takes the pipe away: once the server has been heard, a client then finds no server.
TEST_F(ClientRoundTrip, DestroyClosesThePipe) {
    {
        Conn conn;
        ASSERT_EQ(ConnectWhenUp(&conn.c), VC_OK);
        ASSERT_EQ(vc_send_event(&conn.c, "up", "1"), VC_OK);
        ASSERT_EQ(WaitForEvents(1).size(), 1u);
    }
    session_->Proc(u"Destroy");
    vc_error e = VC_OK;
    // The serving threads end at their next wait; a listener may linger until a client comes.
    PumpUntil(
        [&] {
            Conn conn;
            e = vc_connect(&conn.c, 100);
            return e == VC_E_NO_SERVER;
        },
        EventsMs);
    EXPECT_EQ(e, VC_E_NO_SERVER);
}

std::u16string Ascii16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// veltrane-send --lines as a shell pipes into it: the program runs while the host's thread pumps.
struct LinesRun {
    veltrane::tools_test::ProcessResult result;
    std::vector<HostEvent> events;
};

class SendLines : public ClientRoundTrip {
protected:
    LinesRun Run(const std::vector<std::wstring>& args, std::string input, size_t expectedEvents) {
        {
            Conn probe;  // the pipe is up before the program looks for it
            EXPECT_EQ(ConnectWhenUp(&probe.c), VC_OK);
        }
        veltrane::tools_test::RunOptions options;
        options.input = std::move(input);
        options.whileRunning = [&](DWORD processId) {
            veltrane::win::TUniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, processId));
            PumpUntil([&] { return WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0; }, RunMs);
        };
        LinesRun run;
        run.result = veltrane::tools_test::RunProgram(L"veltrane-send.exe", args, RunMs, options);
        run.events = WaitForEvents(expectedEvents);
        PumpUntil([] { return false; }, 200);  // nothing more is on its way
        run.events = Connection().Events();
        return run;
    }
    static constexpr DWORD RunMs = 120000;
};

// Many lines over one connection: every line is one event, in order, Cyrillic and empty data
// included; CRLF line ends and empty lines are fine.
TEST_F(SendLines, EveryLineBecomesAnEventInOrder) {
    constexpr int Lines = 5000;
    std::string input;
    std::vector<HostEvent> expected;
    for (int i = 0; i < Lines; ++i) {
        input += "m" + std::to_string(i) + "\t" + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
        expected.push_back(Event(u"m" + Ascii16(std::to_string(i)), Ascii16(std::to_string(i))));
    }
    input += "\n\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\ttab\tinside\nlast\t";  // no final line end
    expected.push_back(Event(u"Привет", u"tab\tinside"));
    expected.push_back(Event(u"last", u""));
    const LinesRun run = Run({L"--lines"}, input, expected.size());
    EXPECT_EQ(run.result.exitCode, 0u) << run.result.err;
    EXPECT_THAT(run.result.out, testing::HasSubstr("sent 5002 datagrams"));
    ASSERT_EQ(run.events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(run.events[i], expected[i]) << "line " << i + 1 << ": " << ToUtf8(run.events[i].message) << " / "
                                              << ToUtf8(run.events[i].data);
}

// The first line that cannot be used is named, the run stops there with a non-zero exit, and
// the lines before it have been delivered.
TEST_F(SendLines, FirstBadLineIsNamedAndEndsTheRun) {
    const struct {
        const char* name;
        std::vector<std::wstring> args;
        const char* input;
        DWORD exitCode;
        const char* message;
        size_t eventsBefore;
    } cases[] = {
        {"no tab", {L"--lines"}, "a\t1\nb\t2\nno tab here\nc\t3\n", 2, "line 3: no tab between MESSAGE and DATA", 2},
        {"bad value", {L"--lines=value"}, "[\"a\", 1.5]\n\n[\"b\", true]\n[1,\n[\"c\", 2]\n", 2, "line 4: bad value", 2},
        {"no event", {L"--lines=value"}, "[\"a\", 1]\n[\"x\", null]\n", 3, "line 2: no event would follow", 1},
        {"not UTF-8", {L"--lines"}, "a\t1\nbad\xFF\t2\n", 2, "line 2: cannot encode the value: text is not valid UTF-8", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = Connection().EventCount();
        const LinesRun run = Run(c.args, c.input, before + c.eventsBefore);
        EXPECT_EQ(run.result.exitCode, c.exitCode) << run.result.err;
        EXPECT_THAT(run.result.err, testing::HasSubstr(c.message));
        EXPECT_THAT(run.result.out, testing::Not(testing::HasSubstr("sent ")));
        EXPECT_EQ(run.events.size(), before + c.eventsBefore);
    }
    EXPECT_EQ(Connection().Events().at(1), Event(u"b", u"2"));
}

}  // namespace
