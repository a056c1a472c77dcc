#pragma once
// The byte budget for the memory that pipe clients make the host's process hold: grown read
// buffers, bytes in the hand-off, reassembly buffers (by capacity) and decoded values. Every
// connection has an account; the first `floor` bytes an account holds are its own, anything
// beyond is drawn from one shared part. Memory is charged when it is taken and given back when
// it is freed: a TBudgetCharge is the receipt, and it travels with the bytes it pays for.
//
// Readers wait for room (Charge), so at the bound the pipes hold the clients back; the host's
// thread never waits (TryCharge).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "transport/TransportLimits.h"

namespace veltrane {

class TMemoryBudget;

// What one connection holds. Created by TMemoryBudget::Open; shared by the charges made to it.
class TBudgetAccount {
public:
    explicit TBudgetAccount(std::shared_ptr<TMemoryBudget> budget) : budget_(std::move(budget)) {}
    TBudgetAccount(const TBudgetAccount&) = delete;
    TBudgetAccount& operator=(const TBudgetAccount&) = delete;
    ~TBudgetAccount();

    TMemoryBudget& Budget() const noexcept { return *budget_; }
    size_t Used() const;

private:
    friend class TMemoryBudget;
    std::shared_ptr<TMemoryBudget> budget_;
    size_t used_ = 0;  // guarded by the budget's lock
};

using TAccountPtr = std::shared_ptr<TBudgetAccount>;

// Bytes charged to one account, given back when the charge goes. Move-only.
class TBudgetCharge {
public:
    TBudgetCharge() = default;
    TBudgetCharge(TBudgetCharge&& other) noexcept
        : account_(std::move(other.account_)), bytes_(std::exchange(other.bytes_, 0)) {}
    TBudgetCharge& operator=(TBudgetCharge&& other) noexcept {
        if (this != &other) {
            Reset();
            account_ = std::move(other.account_);
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }
    TBudgetCharge(const TBudgetCharge&) = delete;
    TBudgetCharge& operator=(const TBudgetCharge&) = delete;
    ~TBudgetCharge() { Reset(); }

    size_t Bytes() const noexcept { return bytes_; }
    const TAccountPtr& Account() const noexcept { return account_; }

    // Moves n of these bytes into `to`, which is empty or of the same account; no lock is taken,
    // the account's total does not change. Answers false (and moves nothing) for another account.
    bool MoveTo(TBudgetCharge& to, size_t n) noexcept;
    // Gives n of these bytes back now.
    void Release(size_t n) noexcept;
    void Reset() noexcept { Release(bytes_); }

private:
    friend class TMemoryBudget;
    TAccountPtr account_;
    size_t bytes_ = 0;
};

class TMemoryBudget : public std::enable_shared_from_this<TMemoryBudget> {
public:
    using TClock = std::chrono::steady_clock;

    explicit TMemoryBudget(size_t shared = transport::kSharedByteBudget,
                           size_t floor = transport::kConnectionByteFloor);
    TMemoryBudget(const TMemoryBudget&) = delete;
    TMemoryBudget& operator=(const TMemoryBudget&) = delete;

    // A new account (one per connection). The budget lives as long as any account does.
    TAccountPtr Open();

    // Adds n bytes to `into` (empty or of the same account) when they fit now; never waits.
    bool TryCharge(const TAccountPtr& account, size_t n, TBudgetCharge& into);
    // The same, waiting until they fit. False, with nothing charged, when *cancel becomes true,
    // the budget is shut down, or n can never fit.
    bool Charge(const TAccountPtr& account, size_t n, TBudgetCharge& into, const std::atomic<bool>* cancel = nullptr);
    // What TryCharge could add to this account now.
    size_t Room(const TBudgetAccount& account) const;

    // Releases every waiting reader and refuses every later Charge (TryCharge still works).
    void Shutdown();
    // Makes waiting readers look at their cancel flags again, after one was set.
    void NotifyWaiters();
    // Called while readers wait for room: when the first one begins, and every
    // kBudgetStarvedInterval while any waits. Runs on the waiting reader's thread, no lock held.
    void SetOnStarved(std::function<void()> onStarved);

    // Since when some reader has been waiting for room without a break, if one is.
    std::optional<TClock::time_point> WaitingSince() const noexcept;

    size_t InUse() const;        // every account together
    size_t SharedInUse() const;  // the part beyond the accounts' floors
    size_t SharedLimit() const noexcept { return shared_; }
    size_t Floor() const noexcept { return floor_; }
    size_t Accounts() const;

private:
    friend class TBudgetAccount;
    friend class TBudgetCharge;
    size_t Excess(size_t used) const noexcept { return used > floor_ ? used - floor_ : 0; }
    bool FitsLocked(const TBudgetAccount& a, size_t n) const noexcept;
    void AddLocked(TBudgetAccount& a, size_t n) noexcept;
    void Release(TBudgetAccount& a, size_t n) noexcept;
    void Closed(TBudgetAccount& a) noexcept;

    const size_t shared_;
    const size_t floor_;
    mutable std::mutex mu_;
    std::condition_variable roomCv_;
    size_t inUse_ = 0;
    size_t sharedInUse_ = 0;
    size_t accounts_ = 0;
    size_t waiters_ = 0;
    bool shutdown_ = false;
    // Ticks of TClock since its epoch when the current unbroken wait began; 0 when none waits.
    // Atomic so the host's thread can look without the lock on every dispatch.
    std::atomic<int64_t> waitingSince_{0};
    std::mutex starvedMu_;  // guards onStarved_; never taken while holding mu_
    std::function<void()> onStarved_;
};

}  // namespace veltrane
