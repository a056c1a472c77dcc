// The client role of the benchmark: the same program drives both servers. Each thread is one
// client with its own pipe connection; it writes datagrams framed by the client library.
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "BenchCommon_win.h"
#include "base/WinHandles_win.h"
#include "veltrane_client.h"

namespace veltrane::bench {
namespace {

constexpr unsigned kConnectTimeoutMs = 20000;
constexpr DWORD kPhaseWaitMs = 120000;  // a client never waits longer than this for the host
constexpr char kData[] = "bench-data";  // element 1 of a small event
constexpr unsigned long kHandlesClosed = 676;  // ERROR_HANDLES_CLOSED, missing from the headers

std::string Utf8(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s.push_back(static_cast<char>(c));  // pipe names are ASCII
    return s;
}

struct TNamed {
    win::TUniqueHandle Ready, Go, Pace, End;
    explicit TNamed(const TCaseNames& n)
        : Ready(OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, n.Ready.c_str())),
          Go(OpenEventW(SYNCHRONIZE, FALSE, n.Go.c_str())), Pace(OpenEventW(SYNCHRONIZE, FALSE, n.Pace.c_str())),
          End(OpenEventW(SYNCHRONIZE, FALSE, n.End.c_str())) {}
};

// One event, the timestamp both in the packet number (the baseline reads it there) and as the
// message text (the component's host reads it there).
bool SendEvent(vc_conn& c, vc_buffer& b, const char* message = nullptr) {
    const int64_t stamp = Now();
    char digits[24];
    std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(stamp));
    vc_value items[2] = {vc_text(message ? message : digits), vc_text(kData)};
    const vc_value event = vc_array1(items, 0, 1);
    b.size = 0;
    if (vc_frame_datagram(&event, message ? 0 : stamp, 0, &b) != VC_OK) return false;
    DWORD written = 0;
    return WriteFile(static_cast<HANDLE>(c.handle), b.data, static_cast<DWORD>(b.size), &written, nullptr) != 0;
}

bool SendLarge(vc_conn& c, vc_buffer& b, const std::vector<uint8_t>& bytes) {
    vc_value items[2] = {vc_text("large"), vc_bytes(bytes.data(), bytes.size(), 0)};
    const vc_value v = vc_array1(items, 0, 1);
    b.size = 0;
    if (vc_frame_datagram(&v, 0, 0, &b) != VC_OK) return false;
    DWORD written = 0;
    return WriteFile(static_cast<HANDLE>(c.handle), b.data, static_cast<DWORD>(b.size), &written, nullptr) != 0;
}

// Between a listener's accept and its successor's new instance the pipe has no free instance
// and no waitable one: the name is briefly not found. A client tries again, within its bound.
vc_error Connect(vc_conn& c, const std::string& pipe) {
    const ULONGLONG deadline = GetTickCount64() + kConnectTimeoutMs;
    for (;;) {
        const vc_error e = vc_connect_to(&c, pipe.c_str(), kConnectTimeoutMs);
        // Wine answers ERROR_HANDLES_CLOSED when the instance a client waited for was closed.
        const bool again = e == VC_E_NO_SERVER || (e == VC_E_SYSTEM && c.system_error == kHandlesClosed);
        if (!again || GetTickCount64() >= deadline) return e;
        Sleep(1);
    }
}

void ClientThread(const TClientArgs& a, TNamed& named, const std::string& pipe, int* failures) {
    vc_buffer b;
    vc_buffer_init(&b);
    vc_conn c{};
    auto fail = [&] { ++*failures; };
    if (a.Mode == TClientMode::Churn) {
        for (int i = 0; i < a.Count; ++i) {
            const vc_error e = Connect(c, pipe);
            if (e != VC_OK) {
                if (!*failures)
                    std::fprintf(stderr, "bench client: connect: %s (%lu)\n", vc_strerror(e), c.system_error);
                fail();
            } else if (!SendEvent(c, b)) {
                if (!*failures) std::fprintf(stderr, "bench client: write: %lu\n", GetLastError());
                fail();
            }
            vc_close(&c);
        }
        vc_buffer_free(&b);
        return;
    }
    if (Connect(c, pipe) != VC_OK) {
        fail();
        ReleaseSemaphore(named.Ready.get(), 1, nullptr);  // counted in, so the host does not wait for it
        vc_buffer_free(&b);
        return;
    }
    ReleaseSemaphore(named.Ready.get(), 1, nullptr);
    switch (a.Mode) {
        case TClientMode::Small: {
            if (WaitForSingleObject(named.Go.get(), kPhaseWaitMs) != WAIT_OBJECT_0) break;
            for (int i = 0; i < a.Count; ++i)
                if (!SendEvent(c, b)) {
                    fail();
                    break;
                }
            if (WaitForSingleObject(named.Pace.get(), kPhaseWaitMs) != WAIT_OBJECT_0) break;
            // Paced: one event per period, the period counted from the start so delays do not add up.
            const int64_t period = static_cast<int64_t>(a.PeriodUs * TicksPerSecond() / 1e6);
            const int64_t start = Now() + static_cast<int64_t>(period * (static_cast<double>(rand()) / RAND_MAX));
            for (int64_t i = 0;; ++i) {
                const int64_t due = start + i * period;
                const int64_t wait = due - Now();
                const DWORD ms = wait > 0 ? static_cast<DWORD>(ToMicroseconds(wait) / 1000) : 0;
                if (WaitForSingleObject(named.End.get(), ms) == WAIT_OBJECT_0) break;
                while (Now() < due) {
                }
                if (!SendEvent(c, b)) {
                    fail();
                    break;
                }
            }
            break;
        }
        case TClientMode::Large: {
            if (WaitForSingleObject(named.Go.get(), kPhaseWaitMs) != WAIT_OBJECT_0) break;
            std::vector<uint8_t> bytes(kLargeBytes);
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131);
            for (int i = 0; i < a.Count; ++i)
                if (!SendLarge(c, b, bytes)) {
                    fail();
                    break;
                }
            if (!SendEvent(c, b, kMarker)) fail();
            break;
        }
        case TClientMode::Idle:
            WaitForSingleObject(named.End.get(), kPhaseWaitMs);
            break;
        case TClientMode::Churn:
            break;
    }
    vc_close(&c);
    vc_buffer_free(&b);
}

}  // namespace

int RunClient(const TClientArgs& a) {
    const TCaseNames names(a.Tag);
    TNamed named(names);
    if (!named.Ready || !named.Go || !named.Pace || !named.End) {
        std::fprintf(stderr, "bench client: the host's named objects are missing\n");
        return 2;
    }
    srand(GetCurrentProcessId());
    const std::string pipe = Utf8(a.Pipe);
    std::vector<int> failures(static_cast<size_t>(a.Threads), 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < a.Threads; ++i)
        threads.emplace_back([&, i] { ClientThread(a, named, pipe, &failures[static_cast<size_t>(i)]); });
    for (auto& t : threads) t.join();
    int failed = 0;
    for (int f : failures) failed += f;
    if (failed) std::fprintf(stderr, "bench client: %d failures\n", failed);
    return failed ? 1 : 0;
}

}  // namespace veltrane::bench
