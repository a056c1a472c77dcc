// The unit-level part of the server, the same on every platform.
#include "transport/npServerUnit.h"

#include <memory>
#include <mutex>

#include "base/Exceptions.h"

namespace veltrane {

namespace {
std::mutex unitMutex;
// Created once by TransportUnitInit and destroyed by TransportUnitDone; ServerLock hands out a
// reference to it.
std::unique_ptr<TCriticalSection> serverLock;

constexpr char16_t kAssertionMessage[] = u"Assertion failure";
// The listener helpers' assertion source and lines.
constexpr char16_t kListenerSource[] = u"NativeComponent\\NamedPipeCommunication\\npServerUnit";
constexpr int kClientNextIndexLine = 370;
constexpr int kClientDieLine = 327;
}  // namespace

void TransportUnitInit() {
    std::lock_guard g(unitMutex);
    // A repeated call keeps the existing lock, so a server's constructor calling this after the
    // library entry does not replace it.
    if (!serverLock) serverLock = std::make_unique<TCriticalSection>();
    RebuildPipeName();
}

void TransportUnitDone() {
    ReleaseUnitWindowClass();
    std::lock_guard g(unitMutex);
    serverLock.reset();
}

TCriticalSection& ServerLock(TServerLockUser user) {
    TCriticalSection* lock;
    {
        std::lock_guard g(unitMutex);
        // Only reading the pointer is guarded; the returned reference stays valid until
        // TransportUnitDone resets the lock.
        lock = serverLock.get();
    }
    if (lock == nullptr) {
        // The two listener users report their fixed source and line before the general assertion
        // below.
        if (user == TServerLockUser::ClientNextIndex)
            AssertionFailure(kAssertionMessage, kListenerSource, kClientNextIndexLine);
        if (user == TServerLockUser::ClientDie) AssertionFailure(kAssertionMessage, kListenerSource, kClientDieLine);
    }
    VELTRANE_ASSERT(lock != nullptr, kAssertionMessage);
    return *lock;
}

}  // namespace veltrane
