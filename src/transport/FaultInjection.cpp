/*
 * Lets tests make chosen points throw std::bad_alloc through one process-wide hook; with no hook
 * set, nothing fails.
 */
#include "transport/FaultInjection.h"

#include <atomic>
#include <new>

namespace veltrane::transport {

namespace {
std::atomic<TFaultHook> faultHook{nullptr};
}  // namespace

void SetFaultHook(TFaultHook hook) noexcept { faultHook.store(hook, std::memory_order_release); }

bool FaultInjected(TFaultPoint point) noexcept {
    // Acquire pairs with the release store in SetFaultHook.
    const TFaultHook hook = faultHook.load(std::memory_order_acquire);
    return hook != nullptr && hook(point);
}

void MaybeFailAllocation(TFaultPoint point) {
    if (FaultInjected(point)) throw std::bad_alloc();
}

}  // namespace veltrane::transport
