#pragma once
// The test pipe client, for the tests and the test client process: connects to the session's
// pipe (waiting while every instance is busy), writes whole messages, reads whole messages with
// a bound.
#include <windows.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "base/WinHandles_win.h"
#include "transport/npCommonUnit.h"

namespace veltrane::testing {

// The pipe of this session, named as the server names it.
inline std::wstring SessionPipePath() {
    const std::u16string name = BuildPipeName(CurrentSessionId());
    return std::wstring(name.begin(), name.end());
}

class TPipeClient {
public:
    // Empty when no instance could be had within the time.
    static std::optional<TPipeClient> Connect(std::chrono::milliseconds within = std::chrono::seconds(10)) {
        const std::wstring path = SessionPipePath();
        const wchar_t* name = path.c_str();
        const auto deadline = std::chrono::steady_clock::now() + within;
        do {
            HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                DWORD mode = PIPE_READMODE_MESSAGE;
                SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
                return TPipeClient(win::TUniqueFile(h));
            }
            if (GetLastError() == ERROR_PIPE_BUSY)
                WaitNamedPipeW(name, 50);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }

    bool Write(const std::vector<uint8_t>& bytes) const {
        DWORD written = 0;
        return WriteFile(h_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
               written == bytes.size();
    }

    // One whole message, or empty when none arrived within the time or the pipe broke.
    std::optional<std::vector<uint8_t>> Read(std::chrono::milliseconds within = std::chrono::seconds(10)) const {
        const auto deadline = std::chrono::steady_clock::now() + within;
        for (;;) {
            DWORD avail = 0;
            if (!PeekNamedPipe(h_.get(), nullptr, 0, nullptr, &avail, nullptr)) return std::nullopt;
            if (avail > 0) break;
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::vector<uint8_t> out;
        std::vector<uint8_t> piece(1 << 20);
        for (;;) {
            DWORD n = 0;
            const BOOL ok = ReadFile(h_.get(), piece.data(), static_cast<DWORD>(piece.size()), &n, nullptr);
            out.insert(out.end(), piece.begin(), piece.begin() + n);
            if (ok) return out;
            if (GetLastError() != ERROR_MORE_DATA) return std::nullopt;
        }
    }

    // True once the server has closed or disconnected this client's instance.
    bool Broken() const {
        DWORD avail = 0;
        return !PeekNamedPipe(h_.get(), nullptr, 0, nullptr, &avail, nullptr);
    }

    HANDLE Handle() const { return h_.get(); }

    // Whether the session's pipe has any instance: only "not found" says it has none. Opening
    // one to look connects to it, which the server sees as a client that leaves at once.
    static bool Exists() {
        win::TUniqueFile h(CreateFileW(SessionPipePath().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        return h || GetLastError() != ERROR_FILE_NOT_FOUND;
    }

private:
    explicit TPipeClient(win::TUniqueFile h) : h_(std::move(h)) {}
    win::TUniqueFile h_;
};

}  // namespace veltrane::testing
