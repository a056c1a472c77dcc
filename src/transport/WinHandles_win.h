#pragma once
// Move-only owners of Windows handles. Which value means "empty" is part of the type:
// CreateFileW/CreateNamedPipeW fail with INVALID_HANDLE_VALUE, events and threads with NULL.
#include <windows.h>

#include <utility>

namespace veltrane::win {

template <typename T, T Empty, typename Close>
class TUniqueResource {
public:
    TUniqueResource() noexcept = default;
    explicit TUniqueResource(T h) noexcept : h_(h) {}
    TUniqueResource(TUniqueResource&& o) noexcept : h_(std::exchange(o.h_, Empty)) {}
    TUniqueResource& operator=(TUniqueResource&& o) noexcept {
        if (this != &o) reset(std::exchange(o.h_, Empty));
        return *this;
    }
    TUniqueResource(const TUniqueResource&) = delete;
    TUniqueResource& operator=(const TUniqueResource&) = delete;
    ~TUniqueResource() { reset(); }

    T get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return h_ != Empty; }
    T release() noexcept { return std::exchange(h_, Empty); }
    void reset(T h = Empty) noexcept {
        T old = std::exchange(h_, h);
        if (old != Empty) Close{}(old);
    }

private:
    T h_ = Empty;
};

struct TCloseHandle {
    void operator()(HANDLE h) const noexcept { ::CloseHandle(h); }
};
struct TLocalFree {
    void operator()(HLOCAL h) const noexcept { ::LocalFree(h); }
};

// What CreateFileW and CreateNamedPipeW return.
class TUniqueFile {
public:
    TUniqueFile() noexcept = default;
    explicit TUniqueFile(HANDLE h) noexcept : h_(h) {}
    TUniqueFile(TUniqueFile&& o) noexcept : h_(std::exchange(o.h_, INVALID_HANDLE_VALUE)) {}
    TUniqueFile& operator=(TUniqueFile&& o) noexcept {
        if (this != &o) reset(std::exchange(o.h_, INVALID_HANDLE_VALUE));
        return *this;
    }
    TUniqueFile(const TUniqueFile&) = delete;
    TUniqueFile& operator=(const TUniqueFile&) = delete;
    ~TUniqueFile() { reset(); }

    HANDLE get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return h_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE h = INVALID_HANDLE_VALUE) noexcept {
        HANDLE old = std::exchange(h_, h);
        if (old != INVALID_HANDLE_VALUE) ::CloseHandle(old);
    }

private:
    // INVALID_HANDLE_VALUE is not a constant expression, so this one is spelled out.
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

// Events and threads (NULL when empty).
using TUniqueHandle = TUniqueResource<HANDLE, nullptr, TCloseHandle>;
// LocalAlloc blocks.
using TUniqueLocal = TUniqueResource<HLOCAL, nullptr, TLocalFree>;

inline TUniqueHandle MakeEvent(bool manualReset) {
    return TUniqueHandle(::CreateEventW(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr));
}

}  // namespace veltrane::win
