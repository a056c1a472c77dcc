// The portable stand-in for the unit's window: wake-ups set a flag that the answer wait
// sleeps on; tests drive delivery by calling WMDataAvailable and TimerTick themselves.
#include <chrono>
#include <condition_variable>
#include <mutex>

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
    {
        std::unique_lock lk(w.mu);
        if (!w.cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return w.pending; })) return;
        w.pending = false;
    }
    WMDataAvailable();
}

void TnpBaseUnit::StartTimer(uint32_t, std::function<void()> onTick) { FOnTick = std::move(onTick); }

void TnpBaseUnit::StopTimer() { FOnTick = nullptr; }

}  // namespace veltrane
