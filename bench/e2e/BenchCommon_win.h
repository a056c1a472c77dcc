#pragma once
// What the parts of the end-to-end benchmark share: the clock, the named objects that line up
// the client processes, the wire of a benchmark event, and the server interface both contenders
// implement.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace veltrane::bench {

// Both processes run under one wineserver (or one Windows), so the performance counter of
// the client's write and the host's event are comparable.
inline int64_t Now() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}
inline double TicksPerSecond() {
    static const double f = [] {
        LARGE_INTEGER q;
        QueryPerformanceFrequency(&q);
        return static_cast<double>(q.QuadPart);
    }();
    return f;
}
inline double ToMicroseconds(int64_t ticks) { return static_cast<double>(ticks) * 1e6 / TicksPerSecond(); }
// A span of the steady clock (the host kit's pump measures with it) in counter ticks.
inline int64_t FromDuration(std::chrono::steady_clock::duration d) {
    return static_cast<int64_t>(std::chrono::duration<double>(d).count() * TicksPerSecond());
}

// The window message the baseline's readers post; the same number the component uses.
inline constexpr UINT kDataMessage = WM_USER + 1;

// Payload of the large case: a byte array of 1 MiB as element 1.
inline constexpr size_t kLargeBytes = 1024 * 1024;
// A datagram larger than this is a large one; a small event is well below.
inline constexpr size_t kSmallLimit = 4096;
// The message text of the marker that ends the large case: its arrival proves that every
// datagram before it was taken (one client: one ordered stream).
inline constexpr char kMarker[] = "end";

// Named objects of one case: the clients count themselves in on the semaphore, then wait for
// the phases to begin.
struct TCaseNames {
    std::wstring Ready, Go, Pace, End;
    explicit TCaseNames(const std::wstring& tag)
        : Ready(L"Local\\veltrane_bench_ready_" + tag), Go(L"Local\\veltrane_bench_go_" + tag),
          Pace(L"Local\\veltrane_bench_pace_" + tag), End(L"Local\\veltrane_bench_end_" + tag) {}
};

// What a client process does, by its --client mode.
enum class TClientMode { Small, Large, Idle, Churn };

struct TClientArgs {
    std::wstring Pipe;
    std::wstring Tag;
    TClientMode Mode = TClientMode::Small;
    int Threads = 1;
    int Count = 0;          // Small: burst events per thread; Large: datagrams; Churn: connections per thread
    int PeriodUs = 0;       // Small: one paced event per thread every PeriodUs
};

// Runs the client role; answers the process exit code.
int RunClient(const TClientArgs& a);

// The value of a percentile (0..100) of the samples, in microseconds.
inline double Percentile(std::vector<int64_t> v, double p) {
    if (v.empty()) return 0;
    const size_t k = std::min(v.size() - 1, static_cast<size_t>(p / 100.0 * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return ToMicroseconds(v[k]);
}

// What the host's thread sees of either server: events counted, bytes, latency samples and the
// time it spent dispatching their messages.
struct TCounters {
    int64_t Events = 0;      // small events (the component: ExternalEvent calls)
    int64_t Messages = 0;    // pipe messages of any size (baseline) / markers seen (component)
    int64_t Bytes = 0;       // bytes handed to the host's thread (baseline)
    int64_t Markers = 0;
    int64_t LastEventAt = 0;
    bool Record = false;     // latency samples are taken while set
    std::vector<int64_t> Latencies;
    void Reset() {
        Events = Messages = Bytes = Markers = 0;
        LastEventAt = 0;
        Latencies.clear();
    }
};

class IServer {
public:
    virtual ~IServer() = default;
    virtual const wchar_t* Name() const = 0;
    virtual std::wstring Pipe() const = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual TCounters& Counters() = 0;
};

// The two contenders. The component needs the DLL's file name (next to this program).
IServer* MakeBaselineServer();
IServer* MakeComponentServer(const std::wstring& dll);

// Reads the decimal timestamp a client put into the message text.
inline int64_t ParseStamp(const char16_t* s) {
    int64_t v = 0;
    if (!s) return 0;
    for (; *s >= u'0' && *s <= u'9'; ++s) v = v * 10 + (*s - u'0');
    return v;
}

}  // namespace veltrane::bench
