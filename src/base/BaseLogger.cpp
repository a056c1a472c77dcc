/*
 * Provides the process-wide leveled logger and the writer list it hands messages to.
 * BaseLoggerInit registers both classes with the default registry, and TBaseLogger's constructor
 * takes its list from the registry's ILogWriters implementer, so registration must come before the
 * first Singleton call. Singleton builds the logger lazily under a function-local lock and keeps
 * it in a function-local holder until FreeSingleton empties it. Log drops messages below the
 * current level and passes the rest to TBaseLogWriters::Log, which copies each entry under its
 * mutex and calls the writer outside it.
 */
#include "base/BaseLogger.h"

#include "base/BaseSyncObjects.h"

namespace veltrane {

namespace {

// Function-local statics: created on first use whatever the order of unit initialisation.
TCriticalSection& SingletonLock() {
    static TCriticalSection lock;
    return lock;
}

InterfacePtr<IBaseLogger>& SingletonHolder() {
    static InterfacePtr<IBaseLogger> holder;
    return holder;
}

}  // namespace

const TClass& TBaseLogWriters::ClassInfo() noexcept {
    static const TClass c = MakeClass<TBaseLogWriters>(u"TBaseLogWriters", TInterfacedObject2::ClassInfo(), {ILogWriters::IID});
    return c;
}

void* TBaseLogWriters::GetInterfaceEntry(const TGUID& iid) noexcept {
    if (iid == ILogWriters::IID) return static_cast<ILogWriters*>(this);
    return TInterfacedObject2::GetInterfaceEntry(iid);
}

int32_t TBaseLogWriters::Add(const InterfacePtr<ILogWriter>& ALogWriter) {
    std::lock_guard guard(FLock);
    FWritersList.push_back(ALogWriter.Query<IInterface>());
    // The answer is the writer's index at the moment of adding: the third Add on an empty list
    // answers 2.
    return static_cast<int32_t>(FWritersList.size() - 1);
}

void TBaseLogWriters::Log(const std::u16string& AMsg, TLoggerLevel ALevel) {
    // The size is re-read under the lock on every pass, so a writer added during the walk is still
    // reached. The lock is released before Write, so a writer that calls Add does not block on the
    // non-recursive mutex.
    for (size_t i = 0;; ++i) {
        InterfacePtr<IInterface> entry;
        {
            std::lock_guard guard(FLock);
            if (i >= FWritersList.size()) return;
            entry = FWritersList[i];
        }
        if (auto writer = entry.Query<ILogWriter>()) writer->Write(AMsg, ALevel);
    }
}

TBaseLogger::TBaseLogger() {
    FWriters = TRegisteredInterfaces::Default().GetInterfaceImplementer(ILogWriters::IID).Query<ILogWriters>();
    // A registration whose object does not answer ILogWriters would leave the logger without a list.
    if (!FWriters)
        throw ENoInterfaceForClass(u"No class registered for interface " + GUIDToString(ILogWriters::IID));
}

const TClass& TBaseLogger::ClassInfo() noexcept {
    static const TClass c =
        MakeClass<TBaseLogger>(u"TBaseLogger", TSingletonInterfaced::ClassInfo(), {IBaseLogger::IID, ILogger::IID});
    return c;
}

void* TBaseLogger::GetInterfaceEntry(const TGUID& iid) noexcept {
    if (iid == IBaseLogger::IID) return static_cast<IBaseLogger*>(this);
    if (iid == ILogger::IID) return static_cast<ILogger*>(this);
    return TSingletonInterfaced::GetInterfaceEntry(iid);
}

TSingletonInterfaced* TBaseLogger::Singleton() {
    std::lock_guard guard(SingletonLock());
    auto& holder = SingletonHolder();
    // If the constructor throws, the holder stays empty and the next call tries again.
    if (!holder) holder = InterfacePtr<IBaseLogger>(new TBaseLogger());
    auto objected = holder.Query<IInterfaceObjected>();
    return objected ? dynamic_cast<TSingletonInterfaced*>(objected->GetObject()) : nullptr;
}

void TBaseLogger::FreeSingleton() noexcept {
    InterfacePtr<IBaseLogger> last;
    {
        std::lock_guard guard(SingletonLock());
        last = std::move(SingletonHolder());
        // Clearing after the move leaves the holder empty whatever the move left in it, so a later
        // Singleton builds a fresh logger.
        SingletonHolder() = nullptr;
    }
    // The logger (and its writers) go outside the lock, when `last` is the last reference.
}

void TBaseLogger::Log(const std::u16string& AMsg, TLoggerLevel ALevel) {
    // With the default llInfo, an llDebug (1) message is dropped and an llWarning (4) one passes.
    if (ALevel >= GetLevel()) FWriters->Log(AMsg, ALevel);
}

void TBaseLogger::LogFmt(std::u16string_view AFmt, std::span<const FormatArg> AParams, TLoggerLevel ALevel) {
    const std::u16string text = Format(AFmt, AParams);
    Log(text, ALevel);
}

void TBaseLogger::AddWriter(const InterfacePtr<ILogWriter>& ALogWriter) { FWriters->Add(ALogWriter); }

void BaseLoggerInit() {
    auto& registry = TRegisteredInterfaces::Default();
    registry.Register(ILogWriters::IID, TBaseLogWriters::ClassInfo());
    registry.Register(IBaseLogger::IID, TBaseLogger::ClassInfo());
}

void BaseLoggerDone() noexcept { TBaseLogger::FreeSingleton(); }

}  // namespace veltrane
