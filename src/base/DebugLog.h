#pragma once
// The library's one log writer: anomaly lines to the debug-output channel (OutputDebugStringW on
// Windows), rate-limited so that a hostile client cannot flood the channel or slow the caller.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/BaseLoggerIntf.h"

namespace veltrane {

// At most this many lines per window; the rest of the window is counted and reported in one
// "N more suppressed" line ahead of the next line that passes.
inline constexpr unsigned kLogLinesPerWindow = 5;
inline constexpr uint64_t kLogWindowMs = 1000;

// A writer that passes at most kLogLinesPerWindow lines per kLogWindowMs to its sink. The clock
// (milliseconds, monotonic) and the sink are injected; the sink runs outside the writer's lock.
// A suppressed line costs one lock and one counter increment.
class TRateLimitedLogWriter : public TInterfacedObject2, public ILogWriter {
public:
    using TClock = std::function<uint64_t()>;
    using TSink = std::function<void(const std::u16string&)>;

    TRateLimitedLogWriter(TClock clock, TSink sink);

    static const TClass& ClassInfo() noexcept;
    const TClass& ClassType() const noexcept override { return ClassInfo(); }

    void Open() override {}
    void Close() override {}
    void Flush() override {}
    void Write(const std::u16string& AMsg, TLoggerLevel ALevel) override;

protected:
    void* GetInterfaceEntry(const TGUID& iid) noexcept override;

private:
    TClock FClock;
    TSink FSink;
    std::mutex FLock;
    uint64_t FWindowStart = 0;
    unsigned FPassed = 0;
    uint64_t FSuppressed = 0;
    bool FStarted = false;
};

// Milliseconds of a monotonic clock.
uint64_t SteadyMilliseconds() noexcept;

// Library load: adds the debug-output writer to the process's logger (Windows; nothing elsewhere).
void RegisterDebugOutputWriter() noexcept;

// Hands a warning line to the process's logger. Never raises: a failing writer loses the line.
void LogWarning(const std::u16string& AMsg) noexcept;

}  // namespace veltrane
