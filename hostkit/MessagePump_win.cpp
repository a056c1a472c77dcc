#include <windows.h>

#include <algorithm>

#include "hostkit/MessagePump.h"

namespace veltrane::hostkit {
namespace {
// Longest sleep between looks at done() while no message comes: a condition fed by other
// threads is seen this soon.
constexpr auto kSlice = std::chrono::milliseconds(5);
}  // namespace

bool MessagePump::Until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            const auto t0 = Clock::now();
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            const auto took = Clock::now() - t0;
            Busy += took;
            Longest = std::max(Longest, took);
        }
        if (OnRound) OnRound();
        if (done()) return true;
        const auto now = Clock::now();
        if (now >= deadline) return done();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        const DWORD slice = static_cast<DWORD>(std::clamp<std::chrono::milliseconds>(left, std::chrono::milliseconds(1), kSlice).count());
        MsgWaitForMultipleObjects(0, nullptr, FALSE, slice, QS_ALLINPUT);
    }
}

}  // namespace veltrane::hostkit
