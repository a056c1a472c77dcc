// The portable stand-in for the unit's window: wake-ups set a flag that the answer wait
// sleeps on; tests drive delivery by calling WMDataAvailable and TimerTick themselves.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "transport/TransportLimits.h"
#include "transport/npCommonUnit.h"

namespace veltrane {

struct TnpBaseUnit::TWindow {
    struct TWakeState {
        std::mutex mu;
        std::condition_variable cv;
        bool pending = false;
    };
    std::shared_ptr<TWakeState> wake = std::make_shared<TWakeState>();
};

uint32_t CurrentSessionId() { return kUnknownSessionId; }

void ReleaseUnitWindowClass() {}

TnpBaseUnit::TnpBaseUnit()
    : FHandoff(std::make_shared<THandoffQueue>()), FWindow(std::make_unique<TWindow>()) {
    RebuildPipeName();
    FHandoff->SetWake([w = FWindow->wake] {
        std::lock_guard g(w->mu);
        w->pending = true;
        w->cv.notify_all();
        return true;
    });
}

TnpBaseUnit::~TnpBaseUnit() {
    *FAlive = false;
    FHandoff->SetWake(nullptr);
}

void* TnpBaseUnit::WindowHandle() const { return nullptr; }

void TnpBaseUnit::PumpMessagesFor(uint32_t ms) {
    auto& w = *FWindow->wake;
    auto wait = std::chrono::milliseconds(ms);
    if (FWakeTimerArmed) wait = std::min(wait, std::chrono::milliseconds(transport::kWakeRetryFirst));
    {
        std::unique_lock lk(w.mu);
        if (!w.cv.wait_for(lk, wait, [&] { return w.pending; })) {
            lk.unlock();
            if (FWakeTimerArmed) WakeTimerTick();
            return;
        }
        w.pending = false;
    }
    WMDataAvailable();
}

// The stand-in's wake-up timer is the answer wait above, or a test calling WakeTimerTick.
bool TnpBaseUnit::StartWakeTimer() noexcept { return true; }

void TnpBaseUnit::StopWakeTimer() noexcept {}

void TnpBaseUnit::StartTimer(uint32_t, std::function<void()> onTick) { FOnTick = std::move(onTick); }

void TnpBaseUnit::StopTimer() { FOnTick = nullptr; }

}  // namespace veltrane
