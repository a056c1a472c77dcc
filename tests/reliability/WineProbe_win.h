#pragma once
// What the load and fault tests measure in this process: threads, handles, private memory, and
// the longest single dispatch of the host's thread; and client threads and processes.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "DatagramBytes.h"
#include "PipeClient_win.h"
#include "ChildProcess_win.h"
#include "ThreadProbe_win.h"
#include "base/WinHandles_win.h"
#include "hostkit/MessagePump.h"

namespace veltrane::reliability {

using namespace std::chrono_literals;
using testing::DescribeThreads;
using testing::ThreadCount;

struct TUsage {
    DWORD Handles = 0;
    SIZE_T PrivateBytes = 0;
};

// Handle values are multiples of 4; this process never holds anywhere near this many.
inline constexpr uintptr_t kHandleProbeLimit = 1u << 16;

inline TUsage Usage() {
    TUsage u;
    GetProcessHandleCount(GetCurrentProcess(), &u.Handles);
    if (u.Handles == 0) {
        // wine answers 0 here: count the values that name an open handle instead.
        DWORD flags;
        for (uintptr_t v = 4; v < kHandleProbeLimit; v += 4)
            if (GetHandleInformation(reinterpret_cast<HANDLE>(v), &flags)) ++u.Handles;
    }
    PROCESS_MEMORY_COUNTERS_EX pmc{};
    pmc.cb = sizeof pmc;
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof pmc))
        // wine leaves PrivateUsage 0; its PagefileUsage is the same commit charge.
        u.PrivateBytes = pmc.PrivateUsage != 0 ? pmc.PrivateUsage : pmc.PagefileUsage;
    return u;
}

inline SIZE_T PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX pmc{};
    pmc.cb = sizeof pmc;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof pmc)) return 0;
    return pmc.PrivateUsage != 0 ? pmc.PrivateUsage : pmc.PagefileUsage;
}

// Tolerances for "back to the starting level", chosen from what wine64 showed (see
// docs/security.md): its handle count moves by a few handles between identical rounds, and
// its heap keeps some freed pages.
inline constexpr DWORD kHandleSlack = 32;
inline constexpr SIZE_T kPrivateSlack = 48u << 20;

// The host kit's pump, also remembering the highest private memory seen while it ran (and, as
// every pump does, the longest single dispatch).
class TPump : public hostkit::MessagePump {
public:
    TPump() {
        OnRound = [this] { PeakPrivate = std::max(PeakPrivate, PrivateBytes()); };
    }
    bool Until(const std::function<bool()>& pred, std::chrono::milliseconds bound = 60s) {
        return MessagePump::Until(pred, bound);
    }
    SIZE_T PeakPrivate = 0;
};

// Client threads; the destructor joins them (each has its own bound).
class TClientThreads {
public:
    ~TClientThreads() { Join(); }
    void Run(std::function<void()> body) { threads_.emplace_back(std::move(body)); }
    void Join() {
        for (auto& t : threads_)
            if (t.joinable()) t.join();
        threads_.clear();
    }
    std::atomic<int> Failures{0};
    std::atomic<int> Finished{0};

private:
    std::vector<std::thread> threads_;
};

// The data text of datagram i: its number, then padding to make it larger.
inline std::u16string DataText(int i, size_t pad = 0) {
    return testing::UIntText(static_cast<uint64_t>(i)) + u":" + std::u16string(pad, u'ж');
}

// Sends count datagrams [tag, i] over one connection; counts failures.
inline void SendSeries(TClientThreads& threads, std::u16string tag, int count, size_t pad = 0) {
    threads.Run([&threads, tag = std::move(tag), count, pad] {
        auto c = testing::TPipeClient::Connect(30s);
        if (!c) {
            ++threads.Failures;
            return;
        }
        for (int i = 0; i < count; ++i)
            if (!c->Write(testing::Datagram(tag, DataText(i, pad)))) {
                ++threads.Failures;
                return;
            }
        ++threads.Finished;
    });
}

// Events grouped by message, each with the numbers of its data texts in arrival order.
template <class TEvents>
std::map<std::u16string, std::vector<int>> BySender(const TEvents& events) {
    std::map<std::u16string, std::vector<int>> out;
    for (const auto& e : events) {
        const size_t colon = e.data.find(u':');
        int n = 0;
        for (size_t i = 0; i < colon && i < e.data.size(); ++i) n = n * 10 + (e.data[i] - u'0');
        out[e.message].push_back(n);
    }
    return out;
}

inline std::vector<int> Sequence(int count) {
    std::vector<int> v(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) v[static_cast<size_t>(i)] = i;
    return v;
}

// A client process (pipe_test_client.exe) that ends when this object is destroyed at the latest.
class TClientProcess : public testing::TChildProcess {
public:
    explicit TClientProcess(const std::wstring& args) : TChildProcess(L"pipe_test_client.exe", args) {}
};

}  // namespace veltrane::reliability
