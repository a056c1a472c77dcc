#pragma once
// What the load and fault tests measure in this process: threads, handles, private memory, and
// the longest single dispatch of the host's thread; and client threads and processes.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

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
#include "transport/WinHandles_win.h"

namespace veltrane::reliability {

using namespace std::chrono_literals;

inline void* ThreadStart(DWORD id) {
    using TQuery = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
    static const auto query = reinterpret_cast<TQuery>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    win::TUniqueHandle t(OpenThread(THREAD_QUERY_INFORMATION, FALSE, id));
    void* start = nullptr;
    if (t && query) query(t.get(), 9 /* ThreadQuerySetWin32StartAddress */, &start, sizeof start, nullptr);
    return start;
}

// Threads of this process that the test executable did not start (its client threads and
// gtest's own watcher threads are not counted): the main thread, and whatever the DLL left.
inline size_t ThreadCount() {
    win::TUniqueFile snap(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snap) return 0;
    HMODULE exe = GetModuleHandleW(nullptr);
    size_t n = 0;
    THREADENTRY32 te{};
    te.dwSize = sizeof te;
    for (BOOL ok = Thread32First(snap.get(), &te); ok; ok = Thread32Next(snap.get(), &te)) {
        if (te.th32OwnerProcessID != GetCurrentProcessId()) continue;
        HMODULE m = nullptr;
        const void* start = ThreadStart(te.th32ThreadID);
        const bool fromExe = GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                                static_cast<LPCWSTR>(start), &m) && m == exe;
        if (!fromExe || te.th32ThreadID == GetCurrentThreadId()) ++n;
    }
    return n;
}

// The start address of every thread of this process and the module it lies in, to tell which
// code left a thread behind.
inline std::string DescribeThreads() {
    using TQuery = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
    auto query = reinterpret_cast<TQuery>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    std::string out;
    win::TUniqueFile snap(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snap || !query) return out;
    THREADENTRY32 te{};
    te.dwSize = sizeof te;
    for (BOOL ok = Thread32First(snap.get(), &te); ok; ok = Thread32Next(snap.get(), &te)) {
        if (te.th32OwnerProcessID != GetCurrentProcessId()) continue;
        win::TUniqueHandle t(OpenThread(THREAD_QUERY_INFORMATION, FALSE, te.th32ThreadID));
        void* start = nullptr;
        if (t) query(t.get(), 9 /* ThreadQuerySetWin32StartAddress */, &start, sizeof start, nullptr);
        HMODULE m = nullptr;
        wchar_t name[MAX_PATH] = L"?";
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<LPCWSTR>(start), &m))
            GetModuleFileNameW(m, name, MAX_PATH);
        char line[600];
        std::snprintf(line, sizeof line, " [thread %lu at %p in %ls]", static_cast<unsigned long>(te.th32ThreadID), start, name);
        out += line;
    }
    return out;
}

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

// Runs this thread's messages (it owns the component's window) until pred holds or the bound
// passes; remembers the longest single dispatch and the highest private memory seen.
class TPump {
public:
    bool Until(const std::function<bool()>& pred, std::chrono::milliseconds bound = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                const auto t0 = std::chrono::steady_clock::now();
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
                const auto took = std::chrono::steady_clock::now() - t0;
                if (took > Longest) Longest = took;
            }
            const SIZE_T priv = PrivateBytes();
            if (priv > PeakPrivate) PeakPrivate = priv;
            if (pred()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        }
    }
    void For(std::chrono::milliseconds span) {
        Until([] { return false; }, span);
    }
    std::chrono::steady_clock::duration Longest{};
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

inline std::wstring ExeFolder() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// A client process (pipe_test_client.exe) that ends when this object is destroyed at the latest.
class TClientProcess {
public:
    explicit TClientProcess(const std::wstring& args) {
        std::wstring cmd = L"\"" + ExeFolder() + L"pipe_test_client.exe\" " + args;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            process_.reset(pi.hProcess);
            win::TUniqueHandle thread(pi.hThread);
        }
    }
    ~TClientProcess() { Kill(); }
    bool Started() const { return static_cast<bool>(process_); }
    void Kill() {
        if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_.get(), 9);
            WaitForSingleObject(process_.get(), 10000);
        }
    }
    // The exit code once it has ended within the bound; STILL_ACTIVE otherwise.
    DWORD Wait(DWORD ms) const {
        DWORD code = STILL_ACTIVE;
        if (process_ && WaitForSingleObject(process_.get(), ms) == WAIT_OBJECT_0) GetExitCodeProcess(process_.get(), &code);
        return code;
    }

private:
    win::TUniqueHandle process_;
};

}  // namespace veltrane::reliability
