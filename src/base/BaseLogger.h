#pragma once
// TBaseLogger: the process-wide logger, filtering by level and handing messages to its writers.
#include <mutex>
#include <vector>

#include "base/BaseLoggerIntf.h"

namespace veltrane {

// A writer list safe for concurrent Add and Log; no lock is held while a writer runs.
class TBaseLogWriters : public TInterfacedObject2, public ILogWriters {
public:
    static const TClass& ClassInfo() noexcept;
    const TClass& ClassType() const noexcept override { return ClassInfo(); }

    int32_t Add(const InterfacePtr<ILogWriter>& ALogWriter) override;
    void Log(const std::u16string& AMsg, TLoggerLevel ALevel) override;

protected:
    void* GetInterfaceEntry(const TGUID& iid) noexcept override;

private:
    std::mutex FLock;
    std::vector<InterfacePtr<IInterface>> FWritersList;
};

class TBaseLogger : public TSingletonInterfaced, public IBaseLogger {
public:
    // Takes its writer list from the registry's implementer of ILogWriters.
    TBaseLogger();

    static const TClass& ClassInfo() noexcept;
    const TClass& ClassType() const noexcept override { return ClassInfo(); }

    // The process-wide logger, created on first call; kept alive by the holder until FreeSingleton.
    static TSingletonInterfaced* Singleton();
    static void FreeSingleton() noexcept;

    void Log(const std::u16string& AMsg, TLoggerLevel ALevel) override;
    using ILogger::LogFmt;
    void LogFmt(std::u16string_view AFmt, std::span<const FormatArg> AParams, TLoggerLevel ALevel) override;
    TLoggerLevel GetLevel() const override { return FLevel.load(std::memory_order_relaxed); }
    void SetLevel(TLoggerLevel Value) override { FLevel.store(Value, std::memory_order_relaxed); }
    void AddWriter(const InterfacePtr<ILogWriter>& ALogWriter) override;

protected:
    void* GetInterfaceEntry(const TGUID& iid) noexcept override;

private:
    InterfacePtr<ILogWriters> FWriters;
    // Read and written without ordering guarantees, but without a data race.
    std::atomic<TLoggerLevel> FLevel{llInfo};
};

// Library load: registers TBaseLogWriters for ILogWriters, then TBaseLogger for IBaseLogger.
void BaseLoggerInit();
// Library unload: FreeSingleton.
void BaseLoggerDone() noexcept;

}  // namespace veltrane
