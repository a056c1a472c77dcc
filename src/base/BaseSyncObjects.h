#pragma once
// TCriticalSection: the library's one lock. Re-entrant: the holding thread may Lock again and
// releases it to others after as many Unlocks.
#include <mutex>

namespace veltrane {

class TCriticalSection {
public:
    TCriticalSection() = default;
    TCriticalSection(const TCriticalSection&) = delete;
    TCriticalSection& operator=(const TCriticalSection&) = delete;

    void Lock() { cs_.lock(); }
    void Unlock() { cs_.unlock(); }
    bool TryLock() { return cs_.try_lock(); }

    // BasicLockable, so std::lock_guard/std::unique_lock release it on every path.
    void lock() { Lock(); }
    void unlock() { Unlock(); }
    bool try_lock() { return TryLock(); }

private:
    std::recursive_mutex cs_;
};

}  // namespace veltrane
