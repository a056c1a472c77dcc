#pragma once
// The threads of this process, for tests that check the DLL leaves none behind.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>

#include "base/WinHandles_win.h"

namespace veltrane::testing {

// Where a thread of this process started (null when that cannot be told).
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
    std::string out;
    win::TUniqueFile snap(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snap) return out;
    THREADENTRY32 te{};
    te.dwSize = sizeof te;
    for (BOOL ok = Thread32First(snap.get(), &te); ok; ok = Thread32Next(snap.get(), &te)) {
        if (te.th32OwnerProcessID != GetCurrentProcessId()) continue;
        void* start = ThreadStart(te.th32ThreadID);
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

}  // namespace veltrane::testing
