#pragma once
// Captures the lines that reach the process's logger, through the library's own rate-limited
// writer on a clock the test drives. Needs the base services set up (BaseServicesInit). The
// writer stays on the logger until the logger goes; once the capture is gone it records nothing.
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/BaseLogger.h"
#include "base/DebugLog.h"
#include "base/Exceptions.h"
#include "base/WideString.h"

namespace veltrane::testing {

class TCapturedLog {
public:
    TCapturedLog() {
        auto* logger = dynamic_cast<TBaseLogger*>(TBaseLogger::Singleton());
        if (!logger) throw Exception(u"no logger");
        logger->AddWriter(InterfacePtr<ILogWriter>(new TRateLimitedLogWriter(
            [s = state_] {
                std::lock_guard g(s->mu);
                return s->now;
            },
            [s = state_](const std::u16string& line) {
                std::lock_guard g(s->mu);
                if (s->active) s->lines.push_back(Utf16ToUtf8(line));
            })));
    }
    ~TCapturedLog() {
        std::lock_guard g(state_->mu);
        state_->active = false;
    }
    TCapturedLog(const TCapturedLog&) = delete;
    TCapturedLog& operator=(const TCapturedLog&) = delete;

    // The lines so far; the capture starts afresh.
    std::vector<std::string> Take() {
        std::lock_guard g(state_->mu);
        return std::exchange(state_->lines, {});
    }
    // Moves the writer's clock on by one rate-limit window.
    void NextWindow() {
        std::lock_guard g(state_->mu);
        state_->now += kLogWindowMs;
    }

private:
    struct TState {
        std::mutex mu;
        uint64_t now = 1'000'000;
        bool active = true;
        std::vector<std::string> lines;
    };
    std::shared_ptr<TState> state_ = std::make_shared<TState>();
};

}  // namespace veltrane::testing
