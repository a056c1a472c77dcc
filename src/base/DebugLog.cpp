/*
 * Implements the rate-limited writer, a monotonic millisecond clock and the warning shortcut to
 * the process's logger. Write keeps its window counters under the writer's mutex and calls the
 * sink only after releasing it.
 */
#include "base/DebugLog.h"

#include <chrono>

#include "base/BaseLogger.h"

namespace veltrane {

TRateLimitedLogWriter::TRateLimitedLogWriter(TClock clock, TSink sink)
    : FClock(std::move(clock)), FSink(std::move(sink)) {}

const TClass& TRateLimitedLogWriter::ClassInfo() noexcept {
    // Not created through the registry: its clock and sink come from whoever builds it.
    static const TClass c{u"TRateLimitedLogWriter", &TInterfacedObject2::ClassInfo(), {ILogWriter::IID}};
    return c;
}

void* TRateLimitedLogWriter::GetInterfaceEntry(const TGUID& iid) noexcept {
    if (iid == ILogWriter::IID) return static_cast<ILogWriter*>(this);
    return TInterfacedObject2::GetInterfaceEntry(iid);
}

void TRateLimitedLogWriter::Write(const std::u16string& AMsg, TLoggerLevel) {
    uint64_t suppressed = 0;
    {
        std::lock_guard guard(FLock);
        const uint64_t now = FClock();
        // A window opens on the first line or once kLogWindowMs has passed. If it started at 1000,
        // a line at 1999 stays in it, while one at 2000 opens a new window and carries out the old
        // count.
        if (!FStarted || now - FWindowStart >= kLogWindowMs) {
            FStarted = true;
            FWindowStart = now;
            FPassed = 0;
            suppressed = FSuppressed;
            FSuppressed = 0;
        }
        if (FPassed >= kLogLinesPerWindow) {
            ++FSuppressed;
            return;
        }
        ++FPassed;
    }
    // The first passing line of a new window is preceded by the old window's count, e.g. "3 more
    // suppressed".
    if (suppressed != 0) {
        std::u16string note;
        for (char c : std::to_string(suppressed)) note.push_back(static_cast<char16_t>(c));
        FSink(note + u" more suppressed");
    }
    FSink(AMsg);
}

uint64_t SteadyMilliseconds() noexcept {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void LogWarning(const std::u16string& AMsg) noexcept {
    try {
        TSingletonInterfaced* s = TBaseLogger::Singleton();
        if (auto* logger = dynamic_cast<TBaseLogger*>(s)) logger->Log(AMsg, llWarning);
    } catch (...) {
    }
}

}  // namespace veltrane
