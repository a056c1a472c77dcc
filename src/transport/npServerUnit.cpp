// The unit-level part of the server, the same on every platform.
#include "transport/npServerUnit.h"

#include <memory>
#include <mutex>

#include "base/Exceptions.h"

namespace veltrane {

namespace {
std::mutex unitMutex;
std::unique_ptr<TCriticalSection> serverLock;
}  // namespace

void TransportUnitInit() {
    std::lock_guard g(unitMutex);
    if (!serverLock) serverLock = std::make_unique<TCriticalSection>();
    RebuildPipeName();
}

void TransportUnitDone() {
    ReleaseUnitWindowClass();
    std::lock_guard g(unitMutex);
    serverLock.reset();
}

TCriticalSection& ServerLock() {
    TCriticalSection* lock;
    {
        std::lock_guard g(unitMutex);
        lock = serverLock.get();
    }
    VELTRANE_ASSERT(lock != nullptr, u"Assertion failure");
    return *lock;
}

}  // namespace veltrane
