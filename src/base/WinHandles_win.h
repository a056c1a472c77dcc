#pragma once
// Move-only owners of Windows handles, for the library, the tests, the tools and the benchmark.
// Which value means "empty" is part of the type: CreateFileW, CreateNamedPipeW and
// FindFirstFileW fail with INVALID_HANDLE_VALUE; events, threads, processes and modules with NULL.
#include <windows.h>

#include <utility>

namespace veltrane::win {

// Traits: the handle type, its empty value and how it is given back.
template <typename Traits>
class TUniqueResource {
public:
    using T = typename Traits::Type;

    TUniqueResource() noexcept = default;
    explicit TUniqueResource(T h) noexcept : h_(h) {}
    TUniqueResource(TUniqueResource&& o) noexcept : h_(std::exchange(o.h_, Traits::Empty())) {}
    TUniqueResource& operator=(TUniqueResource&& o) noexcept {
        if (this != &o) reset(std::exchange(o.h_, Traits::Empty()));
        return *this;
    }
    TUniqueResource(const TUniqueResource&) = delete;
    TUniqueResource& operator=(const TUniqueResource&) = delete;
    ~TUniqueResource() { reset(); }

    T get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return h_ != Traits::Empty(); }
    T release() noexcept { return std::exchange(h_, Traits::Empty()); }
    void reset(T h = Traits::Empty()) noexcept {
        T old = std::exchange(h_, h);
        if (old != Traits::Empty()) Traits::Close(old);
    }

private:
    T h_ = Traits::Empty();
};

namespace traits {
// INVALID_HANDLE_VALUE is not a constant expression, so empty values are functions.
struct THandle {
    using Type = HANDLE;
    static HANDLE Empty() noexcept { return nullptr; }
    static void Close(HANDLE h) noexcept { ::CloseHandle(h); }
};
struct TFile {
    using Type = HANDLE;
    static HANDLE Empty() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) noexcept { ::CloseHandle(h); }
};
struct TFind {
    using Type = HANDLE;
    static HANDLE Empty() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) noexcept { ::FindClose(h); }
};
struct TLocal {
    using Type = HLOCAL;
    static HLOCAL Empty() noexcept { return nullptr; }
    static void Close(HLOCAL h) noexcept { ::LocalFree(h); }
};
struct TModule {
    using Type = HMODULE;
    static HMODULE Empty() noexcept { return nullptr; }
    static void Close(HMODULE h) noexcept { ::FreeLibrary(h); }
};
}  // namespace traits

// Events, threads, processes, semaphores, snapshots' counterparts that fail with NULL.
using TUniqueHandle = TUniqueResource<traits::THandle>;
// What CreateFileW, CreateNamedPipeW and CreateToolhelp32Snapshot return.
using TUniqueFile = TUniqueResource<traits::TFile>;
// FindFirstFileW.
using TUniqueFind = TUniqueResource<traits::TFind>;
// LocalAlloc blocks (and what CommandLineToArgvW answers).
using TUniqueLocal = TUniqueResource<traits::TLocal>;
// LoadLibraryW.
using TUniqueModule = TUniqueResource<traits::TModule>;

inline TUniqueHandle MakeEvent(bool manualReset) {
    return TUniqueHandle(::CreateEventW(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr));
}

}  // namespace veltrane::win
