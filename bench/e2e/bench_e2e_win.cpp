// bench_e2e: the component's whole road (pipe, hand-off, reassembly, decoding, conversion,
// ExternalEvent) against a minimal pipe server with the same pipe arguments, in one run, driven
// by the same client processes (this program started again with --client). Prints a table and
// writes CSV rows: scenario,clients,metric,unit,baseline,component,ratio.
//
// With --previous, it compares two builds of the component instead: the previous DLL and the
// current one, each loaded for its own case and freed after it, alternating (A B, then B A) for
// --rounds rounds; each figure is the median of the rounds, and the baseline column holds the
// previous build's. Host-thread CPU is GetThreadTimes of the host's thread over the measured phase.
//
//   bench_e2e [--csv FILE] [--quick] [--dll Veltrane_Native.dll] [--previous OLD.dll [--rounds N]]
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchCommon_win.h"
#include "base/WinHandles_win.h"
#include "hostkit/MessagePump.h"

namespace veltrane::bench {
namespace {

// Rounds is only used with Previous; parsing holds it at 1 or more.
struct TOptions {
    std::wstring Csv;
    std::wstring Dll = L"Veltrane_Native.dll";
    std::wstring Previous;  // a second component DLL to compare with
    int Rounds = 3;
    bool Quick = false;
};

// Clients are split into at most this many processes: 100 clients run as 10 processes of 10
// threads, 8 as 8 of 1, 1 as 1 of 1.
constexpr int kMaxProcesses = 10;       // 100 clients run as 10 processes of 10 connections
// Each client's period is 1e6 * clients / kPacedRate microseconds, e.g. 100 clients pace at 100
// 000 us each, which adds up to 1000 events per second.
constexpr int kPacedRate = 1000;        // latency phase: events per second, all clients together
constexpr DWORD kPhaseBoundMs = 60000;  // no phase of a case waits longer than this

// The client processes are this same program, started again with --client.
std::wstring SelfPath() {
    wchar_t p[MAX_PATH];
    GetModuleFileNameW(nullptr, p, MAX_PATH);
    return p;
}

// Dispatches the host thread's messages until done() holds or the bound passes, adding the
// time spent dispatching to *hostTicks. Answers done()'s last value.
bool Pump(const std::function<bool()>& done, DWORD boundMs, int64_t* hostTicks = nullptr) {
    // The pump's Busy is a steady_clock duration, converted here to performance-counter ticks so
    // it adds to the other tick figures.
    hostkit::MessagePump pump;
    const bool held = pump.Until(done, std::chrono::milliseconds(boundMs));
    if (hostTicks) *hostTicks += FromDuration(pump.Busy);
    return held;
}

// done never holds, so the host thread dispatches messages for the whole span.
void PumpFor(DWORD ms) {
    Pump([] { return false; }, ms);
}

// One case's client processes and the named objects that line them up.
class TClients {
public:
    // The semaphore and events are created before any client starts, so the clients' Open calls
    // find them; the events are manual-reset and start unset, so once set they release every
    // waiting client.
    TClients(const std::wstring& tag, int maxReady)
        : names_(tag), ready_(CreateSemaphoreW(nullptr, 0, maxReady, names_.Ready.c_str())),
          go_(CreateEventW(nullptr, TRUE, FALSE, names_.Go.c_str())),
          pace_(CreateEventW(nullptr, TRUE, FALSE, names_.Pace.c_str())),
          end_(CreateEventW(nullptr, TRUE, FALSE, names_.End.c_str())), tag_(tag) {}
    // Setting all three lets a client waiting in any phase finish at once instead of waiting out
    // its own bound; a process that has still not exited after 10 s is terminated.
    ~TClients() {
        SetEvent(end_.get());
        SetEvent(go_.get());
        SetEvent(pace_.get());
        for (auto& p : procs_) {
            if (WaitForSingleObject(p.get(), 10000) != WAIT_OBJECT_0) TerminateProcess(p.get(), 1);
        }
    }

    // The arguments follow the order wmain reads after --client: pipe, tag, mode, threads, count,
    // period. CreateProcessW may write into the command line, hence the writable cmd.data(). A
    // failed start throws, and processes started before it stay in procs_ for the destructor.
    void Spawn(const std::wstring& pipe, const wchar_t* mode, int processes, int threads, int count, int periodUs) {
        for (int i = 0; i < processes; ++i) {
            std::wstring cmd = L"\"" + SelfPath() + L"\" --client " + pipe + L" " + tag_ + L" " + mode + L" " +
                               std::to_wstring(threads) + L" " + std::to_wstring(count) + L" " +
                               std::to_wstring(periodUs);
            STARTUPINFOW si{};
            si.cb = sizeof si;
            PROCESS_INFORMATION pi{};
            if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
                throw std::runtime_error("cannot start a client process");
            win::TUniqueHandle thread(pi.hThread);
            procs_.emplace_back(pi.hProcess);
        }
    }
    // Pumps until n clients have counted themselves in.
    bool AwaitReady(int n) {
        // seen lives across callbacks; each successful zero-timeout wait takes one count from the
        // semaphore, so 100 clients need 100 takes whichever callback they fall in.
        int seen = 0;
        return Pump(
            [&] {
                while (seen < n && WaitForSingleObject(ready_.get(), 0) == WAIT_OBJECT_0) ++seen;
                return seen >= n;
            },
            kPhaseBoundMs);
    }
    bool Exited() const {
        for (auto& p : procs_)
            if (WaitForSingleObject(p.get(), 0) != WAIT_OBJECT_0) return false;
        return true;
    }
    bool AwaitExit() {
        return Pump([&] { return Exited(); }, kPhaseBoundMs);
    }
    // A process still running reports STILL_ACTIVE as its exit code and so counts as failed too.
    int Failures() const {
        int f = 0;
        for (auto& p : procs_) {
            DWORD code = 0;
            GetExitCodeProcess(p.get(), &code);
            if (code != 0) ++f;
        }
        return f;
    }
    void Go() { SetEvent(go_.get()); }
    void Pace() { SetEvent(pace_.get()); }
    void End() { SetEvent(end_.get()); }

private:
    TCaseNames names_;
    win::TUniqueHandle ready_, go_, pace_, end_;
    std::wstring tag_;
    std::vector<win::TUniqueHandle> procs_;
};

// Process id plus a counter gives every case its own object names, distinct from other runs and
// from earlier cases.
std::wstring NextTag() {
    static int n = 0;
    return std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++n);
}

struct TRow {
    std::string Scenario;
    int Clients;
    std::string Metric, Unit;
    double Baseline, Component;
    bool HasBaseline = true;
};
// Every printed row is kept here in order so that WriteCsv can write them all at the end.
std::vector<TRow> rows;

// The ratio is component over baseline, 0 when the baseline is 0: a baseline of 50 and a component
// of 100 print x2.00.
void AddRow(const std::string& scenario, int clients, const std::string& metric, const std::string& unit,
            double baseline, double component, bool hasBaseline = true) {
    rows.push_back({scenario, clients, metric, unit, baseline, component, hasBaseline});
    if (hasBaseline)
        std::printf("%-7s %4d  %-22s %12.2f %12.2f  x%.2f  %s\n", scenario.c_str(), clients, metric.c_str(), baseline,
                    component, baseline != 0 ? component / baseline : 0.0, unit.c_str());
    else
        std::printf("%-7s %4d  %-22s %12s %12.2f         %s\n", scenario.c_str(), clients, metric.c_str(), "-",
                    component, unit.c_str());
    std::fflush(stdout);
}

struct TSmallResult {
    double Rate = 0, P50 = 0, P99 = 0, HostUs = 0, HostCpuUs = 0;
    bool Ok = false;
};

// With 20 000 events, 8 clients get 2500 each in 8 processes of 1 thread and a period of 8000 us;
// with --quick, 100 clients get 40 each in 10 processes of 10. The per-client count never falls
// below 20.
TSmallResult RunSmall(IServer& server, int clients, bool quick) {
    TSmallResult r;
    const int processes = clients < kMaxProcesses ? clients : kMaxProcesses;
    const int threads = clients / processes;
    const int total = quick ? 4000 : 20000;
    const int perClient = total / clients > 20 ? total / clients : 20;
    const int periodUs = static_cast<int>(1e6 * clients / kPacedRate);
    TCounters& c = server.Counters();
    c.Reset();
    // The server starts before its clients exist, so its pipe name is there when they connect.
    server.Start();
    {
        TClients cl(NextTag(), clients);
        cl.Spawn(server.Pipe(), L"small", processes, threads, perClient, periodUs);
        if (!cl.AwaitReady(clients)) {
            std::fprintf(stderr, "%ls: clients did not connect\n", server.Name());
            server.Stop();
            return r;
        }
        // Messages from connecting are dispatched and then dropped from the counts, so the burst
        // phase starts at zero.
        PumpFor(100);
        c.Reset();
        int64_t hostTicks = 0;
        const int64_t expected = static_cast<int64_t>(clients) * perClient;
        const double cpu0 = ThreadCpuMicroseconds();
        const int64_t t0 = Now();
        cl.Go();
        // The pump ends when every expected event is counted or the bound passes; hostTicks
        // collects only dispatch time.
        const bool all = Pump([&] { return c.Events >= expected; }, kPhaseBoundMs, &hostTicks);
        const double cpu = ThreadCpuMicroseconds() - cpu0;
        if (c.Events > 0) {
            // The span ends at the last event's arrival, not at the pump's end: 20 000 events with
            // the last at 0.5 s give 40 000 events/s.
            r.Rate = static_cast<double>(c.Events) / (static_cast<double>(c.LastEventAt - t0) / TicksPerSecond());
            r.HostUs = ToMicroseconds(hostTicks) / static_cast<double>(c.Events);
            r.HostCpuUs = cpu / static_cast<double>(c.Events);
        }
        // Latency at a modest paced load, the same for both.
        c.Reset();
        c.Record = true;
        c.Latencies.reserve(8192);
        cl.Pace();
        PumpFor(quick ? 1000 : 2500);
        // End stops the paced loops; the clients then close and exit.
        cl.End();
        cl.AwaitExit();
        c.Record = false;
        r.P50 = Percentile(c.Latencies, 50);
        r.P99 = Percentile(c.Latencies, 99);
        // A result counts only if the whole burst arrived and every client process exited with 0.
        r.Ok = all && cl.Failures() == 0;
        if (!r.Ok)
            std::fprintf(stderr, "%ls: %d clients: %lld of %lld events, %d failed client processes\n", server.Name(),
                         clients, static_cast<long long>(c.Events), static_cast<long long>(expected), cl.Failures());
    }
    // The clients' scope has closed by now, so every client process has exited or been terminated
    // before the server stops.
    server.Stop();
    return r;
}

struct TLargeResult {
    double MBps = 0, HostMsPerMiB = 0, HostCpuMsPerMiB = 0;
};

TLargeResult RunLarge(IServer& server, bool quick, bool asText = false) {
    TLargeResult r;
    // 16 or 192 datagrams of 1 MiB each.
    const int count = quick ? 16 : 192;  // host CPU comes in 10 ms steps under wine: enough MiB to resolve it
    TCounters& c = server.Counters();
    c.Reset();
    server.Start();
    {
        TClients cl(NextTag(), 1);
        cl.Spawn(server.Pipe(), asText ? L"largetext" : L"large", 1, 1, count, 0);
        if (cl.AwaitReady(1)) {
            PumpFor(100);
            c.Reset();
            int64_t hostTicks = 0;
            const double cpu0 = ThreadCpuMicroseconds();
            const int64_t t0 = Now();
            cl.Go();
            // One client writes on one ordered stream, so the marker's arrival means every large
            // datagram before it was taken.
            if (Pump([&] { return c.Markers >= 1; }, kPhaseBoundMs, &hostTicks)) {
                const double cpu = ThreadCpuMicroseconds() - cpu0;
                const double mib = static_cast<double>(count) * kLargeBytes / (1024.0 * 1024.0);
                // 192 MiB whose last event arrives 2 s after release gives 96 MiB/s.
                r.MBps = mib / (static_cast<double>(c.LastEventAt - t0) / TicksPerSecond());
                r.HostMsPerMiB = ToMicroseconds(hostTicks) / 1000.0 / mib;
                r.HostCpuMsPerMiB = cpu / 1000.0 / mib;
            } else {
                std::fprintf(stderr, "%ls: the large datagrams did not all arrive\n", server.Name());
            }
        }
        // Reached also when the clients did not connect or the marker did not come, so the client
        // process is not left waiting.
        cl.End();
        cl.AwaitExit();
    }
    server.Stop();
    return r;
}

// Private memory of this process: committed private pages, found by walking the address space
// (the same under wine as on Windows), in MiB.
double PrivateMiB() {
    SIZE_T total = 0;
    MEMORY_BASIC_INFORMATION mbi;
    // The walk starts at address 0 and steps region by region; it stops when VirtualQuery fails
    // above the last region, or when base plus size falls below the current address.
    for (char* p = nullptr; VirtualQuery(p, &mbi, sizeof mbi) == sizeof mbi;
         p = static_cast<char*>(mbi.BaseAddress) + mbi.RegionSize) {
        if (mbi.State == MEM_COMMIT && mbi.Type == MEM_PRIVATE) total += mbi.RegionSize;
        if (static_cast<char*>(mbi.BaseAddress) + mbi.RegionSize < p) break;
    }
    return static_cast<double>(total) / (1024.0 * 1024.0);
}

// The working set: what the process really holds. Under wine, VirtualQuery reports a thread's
// whole stack reservation as committed although Linux backs only the touched pages, so the
// committed figure overstates what Windows would charge; wine fills the working set from the
// kernel's resident set of the process.
double ResidentMiB() {
    PROCESS_MEMORY_COUNTERS_EX pmc{};
    // Passing the size of the _EX structure makes the call fill the larger form through the base
    // pointer.
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof pmc);
    return static_cast<double>(pmc.WorkingSetSize) / (1024.0 * 1024.0);
}

struct TSample {
    double Resident = 0, Committed = 0;
};
struct TMemoryResult {
    TSample Started, Idle, Churn1, Churn2;
};

// The baseline's chain of listeners ends when its instances run out, as the simplest server's
// does, so only the component goes through the churn.
TMemoryResult RunMemory(IServer& server, bool quick, bool churnToo = true) {
    // Each sample takes the working set and the committed private figure at the same moment.
    auto sample = [] { return TSample{ResidentMiB(), PrivateMiB()}; };
    server.Counters().Reset();
    const TSample before = sample();
    server.Start();
    PumpFor(500);
    const TSample started = sample();
    TSample idle{};
    {
        TClients cl(NextTag(), 100);
        // 10 processes of 10 threads give 100 connections that send nothing and wait for End.
        cl.Spawn(server.Pipe(), L"idle", 10, 10, 0, 0);
        if (!cl.AwaitReady(100)) std::fprintf(stderr, "%ls: idle clients did not connect\n", server.Name());
        PumpFor(1000);
        idle = sample();
        cl.End();
        cl.AwaitExit();
    }
    // Gives the serving threads of the idle clients time to end before the churn or the final
    // samples.
    PumpFor(1000);
    auto churn = [&] {
        TCounters& c = server.Counters();
        c.Reset();
        TClients cl(NextTag(), 1);
        const int perThread = 10;  // 10 processes x 10 threads x 10 connections = 1000 clients
        cl.Spawn(server.Pipe(), L"churn", 10, 10, perThread, 0);
        // Churn clients do not count themselves in; they connect, send one event and close, so
        // waiting for their exit is enough.
        cl.AwaitExit();
        // Events still queued after the clients exited are dispatched here, up to 10 s.
        Pump([&] { return c.Events >= 1000; }, 10000);
        if (c.Events < 1000 || cl.Failures())
            std::fprintf(stderr, "%ls: churn: %lld of 1000 events, %d failed client processes\n", server.Name(),
                         static_cast<long long>(c.Events), cl.Failures());
        PumpFor(1500);  // serving threads end and give back what they held
        return sample();
    };
    // Without churn, churn1 is just a later sample and churn2 equals it, so a server's churn2
    // growth is 0.
    const TSample churn1 = churnToo ? churn() : sample();
    const TSample churn2 = quick || !churnToo ? churn1 : churn();
    server.Stop();
    const TSample after = sample();
    // Two lines, k = 0 for the working set and k = 1 for the committed figure.
    for (int k = 0; k < 2; ++k) {
        auto v = [k](const TSample& s) { return k == 0 ? s.Resident : s.Committed; };
        std::printf("memory (%ls, %s MiB): before start %.1f, started %.1f, 100 idle %.1f, after 1000 clients %.1f, "
                    "after 1000 more %.1f, stopped %.1f\n",
                    server.Name(), k == 0 ? "working set" : "committed private (VirtualQuery)", v(before),
                    v(started), v(idle), v(churn1), v(churn2), v(after));
    }
    return {started, idle, churn1, churn2};
}

// A row without a baseline leaves the baseline and ratio fields empty.
void WriteCsv(const std::wstring& path) {
    FILE* f = _wfopen(path.c_str(), L"w");
    if (!f) {
        std::fprintf(stderr, "cannot write %ls\n", path.c_str());
        return;
    }
    std::fprintf(f, "scenario,clients,metric,unit,baseline,component,ratio\n");
    for (const TRow& r : rows) {
        if (r.HasBaseline)
            std::fprintf(f, "%s,%d,%s,%s,%.3f,%.3f,%.3f\n", r.Scenario.c_str(), r.Clients, r.Metric.c_str(),
                         r.Unit.c_str(), r.Baseline, r.Component, r.Baseline != 0 ? r.Component / r.Baseline : 0.0);
        else
            std::fprintf(f, "%s,%d,%s,%s,,%.3f,\n", r.Scenario.c_str(), r.Clients, r.Metric.c_str(), r.Unit.c_str(),
                         r.Component);
    }
    std::fclose(f);
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    // An even count averages the middle two: {3, 1, 4, 2} sorts to {1, 2, 3, 4} and gives 2.5.
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The previous build against the current one: every case runs both, in alternating order, for
// o.Rounds rounds; a figure is the median of its rounds. Each DLL is loaded only for its case.
int RunPreviousAgainstCurrent(const TOptions& o) {
    struct TSide {
        std::wstring Dll;
        const wchar_t* Name;
    };
    const TSide sides[2] = {{o.Previous, L"previous"}, {o.Dll, L"current"}};
    // Figures by metric: [side][round].
    struct TFigure {
        std::string Scenario;
        int Clients;
        std::string Metric, Unit;
        std::vector<double> Values[2];
    };
    std::vector<TFigure> figures;
    // Finds the figure by scenario, clients and metric or appends it; figures keep the order of
    // their first use, which is the order of the rows printed below.
    auto figure = [&](const std::string& scenario, int clients, const std::string& metric,
                      const std::string& unit) -> TFigure& {
        for (auto& f : figures)
            if (f.Scenario == scenario && f.Clients == clients && f.Metric == metric) return f;
        figures.push_back({scenario, clients, metric, unit, {}});
        return figures.back();
    };
    // Each case gets a new server that is destroyed as soon as the body returns.
    auto run = [&](int side, const std::function<void(IServer&)>& body) {
        std::unique_ptr<IServer> server(MakeComponentServer(sides[side].Dll, sides[side].Name));
        body(*server);
    };
    for (int round = 0; round < o.Rounds; ++round) {
        std::printf("round %d of %d\n", round + 1, o.Rounds);
        std::fflush(stdout);
        for (int k = 0; k < 2; ++k) {
            // Round 0 runs side 0 then 1, round 1 runs 1 then 0, and so on, so neither build
            // always runs first.
            const int side = (round + k) % 2;  // A B, then B A
            for (int clients : {1, 8, 100})
                run(side, [&](IServer& s) {
                    const TSmallResult r = RunSmall(s, clients, o.Quick);
                    figure("small", clients, "events_per_s", "events/s").Values[side].push_back(r.Rate);
                    figure("small", clients, "latency_p99", "us").Values[side].push_back(r.P99);
                    figure("small", clients, "host_cpu_per_event", "us").Values[side].push_back(r.HostCpuUs);
                });
            for (const bool asText : {false, true})
                run(side, [&](IServer& s) {
                    const char* scenario = asText ? "large_text" : "large";
                    const TLargeResult r = RunLarge(s, o.Quick, asText);
                    figure(scenario, 1, "throughput", "MiB/s").Values[side].push_back(r.MBps);
                    figure(scenario, 1, "host_cpu_per_MiB", "ms").Values[side].push_back(r.HostCpuMsPerMiB);
                });
        }
    }
    std::printf("\nmedians of %d rounds; the baseline column is the previous build (%ls)\n", o.Rounds,
                o.Previous.c_str());
    std::printf("%-7s %4s  %-22s %12s %12s  %s\n", "case", "cli", "metric", "previous", "current", "ratio");
    // Side 0, the previous build, fills the baseline column.
    for (const auto& f : figures) AddRow(f.Scenario, f.Clients, f.Metric, f.Unit, Median(f.Values[0]), Median(f.Values[1]));
    if (!o.Csv.empty()) WriteCsv(o.Csv);
    return 0;
}

int RunAll(const TOptions& o) {
    if (!o.Previous.empty()) return RunPreviousAgainstCurrent(o);
    std::unique_ptr<IServer> baseline(MakeBaselineServer());
    std::unique_ptr<IServer> component(MakeComponentServer(o.Dll));
    std::printf("%-7s %4s  %-22s %12s %12s  %s\n", "case", "cli", "metric", "baseline", "component", "ratio");
    for (int clients : {1, 8, 100}) {
        // For each client count the baseline runs first, then the component, under the same load.
        const TSmallResult b = RunSmall(*baseline, clients, o.Quick);
        const TSmallResult c = RunSmall(*component, clients, o.Quick);
        AddRow("small", clients, "events_per_s", "events/s", b.Rate, c.Rate);
        AddRow("small", clients, "latency_p50", "us", b.P50, c.P50);
        AddRow("small", clients, "latency_p99", "us", b.P99, c.P99);
        AddRow("small", clients, "host_thread_per_event", "us", b.HostUs, c.HostUs);
        AddRow("small", clients, "host_cpu_per_event", "us", b.HostCpuUs, c.HostCpuUs);
    }
    for (const bool asText : {false, true}) {
        const char* scenario = asText ? "large_text" : "large";
        const TLargeResult lb = RunLarge(*baseline, o.Quick, asText);
        const TLargeResult lc = RunLarge(*component, o.Quick, asText);
        AddRow(scenario, 1, "throughput", "MiB/s", lb.MBps, lc.MBps);
        AddRow(scenario, 1, "host_thread_per_MiB", "ms", lb.HostMsPerMiB, lc.HostMsPerMiB);
        AddRow(scenario, 1, "host_cpu_per_MiB", "ms", lb.HostCpuMsPerMiB, lc.HostCpuMsPerMiB);
    }
    // The baseline runs without churn, so its churn rows compare samples taken without any churn.
    const TMemoryResult mb = RunMemory(*baseline, o.Quick, false);
    const TMemoryResult mc = RunMemory(*component, o.Quick);
    AddRow("memory", 100, "idle_clients_resident", "MiB", mb.Idle.Resident - mb.Started.Resident,
           mc.Idle.Resident - mc.Started.Resident);
    AddRow("memory", 100, "idle_clients_committed", "MiB", mb.Idle.Committed - mb.Started.Committed,
           mc.Idle.Committed - mc.Started.Committed);
    AddRow("memory", 1000, "churn_growth_resident", "MiB", mb.Churn1.Resident - mb.Started.Resident,
           mc.Churn1.Resident - mc.Started.Resident);
    AddRow("memory", 1000, "churn2_growth_resident", "MiB", mb.Churn2.Resident - mb.Churn1.Resident,
           mc.Churn2.Resident - mc.Churn1.Resident);
    AddRow("memory", 1000, "churn_growth_committed", "MiB", mb.Churn1.Committed - mb.Started.Committed,
           mc.Churn1.Committed - mc.Started.Committed);
    if (!o.Csv.empty()) WriteCsv(o.Csv);
    return 0;
}

}  // namespace
}  // namespace veltrane::bench

int wmain(int argc, wchar_t** argv) {
    using namespace veltrane::bench;
    try {
        // The client form needs exactly seven arguments after the program name, in the order Spawn
        // writes them.
        if (argc >= 2 && std::wstring(argv[1]) == L"--client") {
            if (argc != 8) return 2;
            TClientArgs a;
            a.Pipe = argv[2];
            a.Tag = argv[3];
            const std::wstring mode = argv[4];
            // Any mode name not matched here becomes Churn.
            a.Mode = mode == L"small"       ? TClientMode::Small
                     : mode == L"large"     ? TClientMode::Large
                     : mode == L"largetext" ? TClientMode::LargeText
                     : mode == L"idle"  ? TClientMode::Idle
                                        : TClientMode::Churn;
            // _wtoi yields 0 for text that is not a number.
            a.Threads = _wtoi(argv[5]);
            a.Count = _wtoi(argv[6]);
            a.PeriodUs = _wtoi(argv[7]);
            return RunClient(a);
        }
        TOptions o;
        for (int i = 1; i < argc; ++i) {
            const std::wstring s = argv[i];
            if (s == L"--quick") {
                o.Quick = true;
            } else if (s == L"--csv" && i + 1 < argc) {
                o.Csv = argv[++i];
            } else if (s == L"--dll" && i + 1 < argc) {
                o.Dll = argv[++i];
            } else if (s == L"--previous" && i + 1 < argc) {
                o.Previous = argv[++i];
            } else if (s == L"--rounds" && i + 1 < argc) {
                // At least one round, so every figure has a value for Median.
                o.Rounds = std::max(1, _wtoi(argv[++i]));
            } else {
                std::fprintf(stderr,
                             "usage: bench_e2e [--csv FILE] [--quick] [--dll FILE] [--previous FILE [--rounds N]]\n");
                return 2;
            }
        }
        return RunAll(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_e2e: %s\n", e.what());
        return 1;
    }
}
