#include <thread>

#include "hostkit/MessagePump.h"

namespace veltrane::hostkit {

// No window messages here: look at the condition until the deadline.
bool MessagePump::Until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    for (;;) {
        if (OnRound) OnRound();
        if (done()) return true;
        if (Clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace veltrane::hostkit
