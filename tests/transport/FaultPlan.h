#pragma once
// Makes the next n passes through one named fault point fail (see transport/FaultInjection.h).
// One plan at a time; the hook is removed when the plan goes.
#include <atomic>

#include "transport/FaultInjection.h"

namespace veltrane::testing {

class TFaultPlan {
public:
    TFaultPlan() { transport::SetFaultHook(&Hook); }
    ~TFaultPlan() {
        transport::SetFaultHook(nullptr);
        left_ = 0;
    }
    TFaultPlan(const TFaultPlan&) = delete;
    TFaultPlan& operator=(const TFaultPlan&) = delete;

    void Fail(transport::TFaultPoint point, int times) {
        left_ = 0;
        hits_ = 0;
        point_ = point;
        left_ = times;
    }
    // Failures injected since the last Fail.
    int Hits() const { return hits_.load(); }
    int Left() const { return left_.load(); }

private:
    static bool Hook(transport::TFaultPoint point) {
        if (point != point_.load()) return false;
        int n = left_.load();
        while (n > 0)
            if (left_.compare_exchange_weak(n, n - 1)) {
                ++hits_;
                return true;
            }
        return false;
    }
    static inline std::atomic<transport::TFaultPoint> point_{transport::TFaultPoint::ReadBuffer};
    static inline std::atomic<int> left_{0};
    static inline std::atomic<int> hits_{0};
};

}  // namespace veltrane::testing
