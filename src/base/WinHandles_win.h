#pragma once
// Move-only owners of Windows handles, for the library, the tests, the tools and the benchmark.
// Which value means "empty" is part of the type: CreateFileW, CreateNamedPipeW and
// FindFirstFileW fail with INVALID_HANDLE_VALUE; events, threads, processes and modules with NULL.
#include <windows.h>

#include <utility>

namespace veltrane::win {

// Which value is empty is a function, because INVALID_HANDLE_VALUE is not a constant expression.
inline HANDLE NullHandle() noexcept { return nullptr; }
inline HANDLE InvalidHandle() noexcept { return INVALID_HANDLE_VALUE; }

template <typename T, T (*Empty)() noexcept, auto Close>
class TUniqueResource {
public:
    TUniqueResource() noexcept = default;
    explicit TUniqueResource(T h) noexcept : h_(h) {}
    TUniqueResource(TUniqueResource&& o) noexcept : h_(std::exchange(o.h_, Empty())) {}
    TUniqueResource& operator=(TUniqueResource&& o) noexcept {
        if (this != &o) reset(std::exchange(o.h_, Empty()));
        return *this;
    }
    TUniqueResource(const TUniqueResource&) = delete;
    TUniqueResource& operator=(const TUniqueResource&) = delete;
    ~TUniqueResource() { reset(); }

    T get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return h_ != Empty(); }
    T release() noexcept { return std::exchange(h_, Empty()); }
    void reset(T h = Empty()) noexcept {
        T old = std::exchange(h_, h);
        if (old != Empty()) Close(old);
    }

private:
    T h_ = Empty();
};

namespace detail {
inline HLOCAL NullLocal() noexcept { return nullptr; }
inline HMODULE NullModule() noexcept { return nullptr; }
}  // namespace detail

// Events, threads, processes, semaphores: NULL when empty.
using TUniqueHandle = TUniqueResource<HANDLE, NullHandle, &::CloseHandle>;
// What CreateFileW, CreateNamedPipeW and CreateToolhelp32Snapshot return.
using TUniqueFile = TUniqueResource<HANDLE, InvalidHandle, &::CloseHandle>;
// FindFirstFileW.
using TUniqueFind = TUniqueResource<HANDLE, InvalidHandle, &::FindClose>;
// LocalAlloc blocks (and what CommandLineToArgvW answers).
using TUniqueLocal = TUniqueResource<HLOCAL, detail::NullLocal, &::LocalFree>;
// LoadLibraryW.
using TUniqueModule = TUniqueResource<HMODULE, detail::NullModule, &::FreeLibrary>;

inline TUniqueHandle MakeEvent(bool manualReset) {
    return TUniqueHandle(::CreateEventW(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr));
}

}  // namespace veltrane::win
