#pragma once
// The host's message loop for tests, tools and the benchmark: runs the calling thread's window
// messages (the thread that owns the component's window) until a condition holds or a bound
// passes. Every wait is bounded, so a fault shows as a failed wait, never a hang. Off Windows
// there are no messages: it only waits.
#include <chrono>
#include <functional>

namespace veltrane::hostkit {

class MessagePump {
public:
    using Clock = std::chrono::steady_clock;

    // Answers whether done() held before the bound passed (done() is asked once more at the end).
    bool Until(const std::function<bool()>& done, std::chrono::milliseconds bound);
    // Runs messages for the whole span: what should not arrive has had its chance.
    void For(std::chrono::milliseconds span) {
        Until([] { return false; }, span);
    }

    // Called on every round, before done() is asked (e.g. to sample memory).
    std::function<void()> OnRound;
    // The longest single dispatch, and all time spent dispatching, over this pump's life.
    Clock::duration Longest{};
    Clock::duration Busy{};
};

// One bounded pump, for callers that keep no figures.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    MessagePump pump;
    return pump.Until(done, bound);
}
inline bool PumpUntil(const std::function<bool()>& done, int boundMs) {
    return PumpUntil(done, std::chrono::milliseconds(boundMs));
}

}  // namespace veltrane::hostkit
