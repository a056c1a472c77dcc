/*
 * Keeps a byte account per connection against one budget: an account's first floor bytes are its
 * own, and only what it holds past the floor counts against the shared part. A TBudgetCharge
 * records bytes together with their account, and releasing it, or closing the account, takes the
 * bytes off the account, the total and the shared use under mu_. Readers call Charge, which waits
 * on roomCv_ and runs the starved callback without mu_. The host's thread calls TryCharge, which
 * never waits.
 */
#include "transport/MemoryBudget.h"

namespace veltrane {

// Whatever the account still holds is taken off the totals here, so InUse and SharedInUse stay
// consistent.
TBudgetAccount::~TBudgetAccount() { budget_->Closed(*this); }

size_t TBudgetAccount::Used() const {
    std::lock_guard g(budget_->mu_);
    return used_;
}

// No lock is needed because only the split between two receipts changes. A charge of 100 bytes
// moving 30 leaves 70 and 30, and the account still holds 100.
bool TBudgetCharge::MoveTo(TBudgetCharge& to, size_t n) noexcept {
    if (n == 0) return true;
    if (n > bytes_ || (to.account_ && to.account_ != account_)) return false;
    if (!to.account_) to.account_ = account_;
    to.bytes_ += n;
    bytes_ -= n;
    return true;
}

void TBudgetCharge::Release(size_t n) noexcept {
    if (n == 0 || !account_) return;
    // Asking for more than the charge holds gives back only what it holds.
    if (n > bytes_) n = bytes_;
    account_->Budget().Release(*account_, n);
    bytes_ -= n;
}

TMemoryBudget::TMemoryBudget(size_t shared, size_t floor) : shared_(shared), floor_(floor) {}

TAccountPtr TMemoryBudget::Open() {
    auto account = std::make_shared<TBudgetAccount>(shared_from_this());
    std::lock_guard g(mu_);
    ++accounts_;
    return account;
}

void TMemoryBudget::Closed(TBudgetAccount& a) noexcept {
    std::lock_guard g(mu_);
    --accounts_;
    // Every charge holds its account, so nothing is charged to one that goes; keep the totals
    // right even so.
    inUse_ -= a.used_;
    sharedInUse_ -= Excess(a.used_);
    a.used_ = 0;
}

bool TMemoryBudget::FitsLocked(const TBudgetAccount& a, size_t n) const noexcept {
    // Only the growth of the excess over the floor draws on the shared part. With floor 256 KiB,
    // used 200 KiB and n 100 KiB, more is 44 KiB. Growth that stays within the floor always fits.
    const size_t more = Excess(a.used_ + n) - Excess(a.used_);
    return more == 0 || sharedInUse_ + more <= shared_;
}

void TMemoryBudget::AddLocked(TBudgetAccount& a, size_t n) noexcept {
    sharedInUse_ += Excess(a.used_ + n) - Excess(a.used_);
    a.used_ += n;
    inUse_ += n;
}

void TMemoryBudget::Release(TBudgetAccount& a, size_t n) noexcept {
    std::lock_guard g(mu_);
    // The shared use drops by the shrink of the excess. Releasing 100 KiB from 300 KiB used with a
    // 256 KiB floor returns 44 KiB.
    sharedInUse_ -= Excess(a.used_) - Excess(a.used_ - n);
    a.used_ -= n;
    inUse_ -= n;
    if (waiters_ > 0) roomCv_.notify_all();
}

bool TMemoryBudget::TryCharge(const TAccountPtr& account, size_t n, TBudgetCharge& into) {
    if (n == 0) return true;
    if (!account || (into.account_ && into.account_ != account)) return false;
    {
        std::lock_guard g(mu_);
        if (!FitsLocked(*account, n)) return false;
        AddLocked(*account, n);
    }
    into.account_ = account;
    into.bytes_ += n;
    return true;
}

bool TMemoryBudget::Charge(const TAccountPtr& account, size_t n, TBudgetCharge& into, const std::atomic<bool>* cancel) {
    if (n == 0) return true;
    if (!account || (into.account_ && into.account_ != account)) return false;
    std::unique_lock lk(mu_);
    // Nothing larger than a floor plus the whole shared part can fit, so it is refused instead of
    // waiting forever.
    if (n > floor_ + shared_) return false;  // would never fit
    auto cancelled = [&] { return shutdown_ || (cancel && cancel->load()); };
    bool waiting = false;
    TClock::time_point lastStarved{};
    while (!cancelled() && !FitsLocked(*account, n)) {
        const auto now = TClock::now();
        if (!waiting) {
            waiting = true;
            // Only the first waiter of an unbroken wait records the start. It stores at least 1,
            // because 0 means nobody waits.
            if (waiters_++ == 0) waitingSince_.store(std::max<int64_t>(1, now.time_since_epoch().count()));
        }
        // The callback runs on the first pass and then once per interval, with mu_ released,
        // because starvedMu_ is never taken under mu_. The loop then re-checks the fit, since room
        // may have come meanwhile.
        if (lastStarved == TClock::time_point{} || now - lastStarved >= transport::kBudgetStarvedInterval) {
            // The host's thread decides whether a stalled connection gives its bytes back; it
            // cannot see that readers wait unless it is woken.
            lastStarved = now;
            lk.unlock();
            {
                std::lock_guard g(starvedMu_);
                if (onStarved_) onStarved_();
            }
            lk.lock();
            continue;
        }
        // The wait is timed so that the callback runs again even when no release arrives.
        roomCv_.wait_for(lk, transport::kBudgetStarvedInterval);
    }
    if (waiting && --waiters_ == 0) waitingSince_.store(0);
    // A cancel seen after the bytes fit still charges nothing.
    if (cancelled()) return false;
    AddLocked(*account, n);
    lk.unlock();
    into.account_ = account;
    into.bytes_ += n;
    return true;
}

size_t TMemoryBudget::Room(const TBudgetAccount& a) const {
    std::lock_guard g(mu_);
    // For example, 100 KiB used with a 256 KiB floor leaves 156 KiB of its own, plus whatever the
    // shared part has free.
    const size_t own = a.used_ < floor_ ? floor_ - a.used_ : 0;
    return own + (shared_ > sharedInUse_ ? shared_ - sharedInUse_ : 0);
}

void TMemoryBudget::Shutdown() {
    std::lock_guard g(mu_);
    shutdown_ = true;
    roomCv_.notify_all();
}

void TMemoryBudget::NotifyWaiters() {
    // Taking the lock orders the caller's flag write before the waiters' re-check.
    std::lock_guard g(mu_);
    roomCv_.notify_all();
}

void TMemoryBudget::SetOnStarved(std::function<void()> onStarved) {
    std::lock_guard g(starvedMu_);
    onStarved_ = std::move(onStarved);
}

std::optional<TMemoryBudget::TClock::time_point> TMemoryBudget::WaitingSince() const noexcept {
    const int64_t since = waitingSince_.load(std::memory_order_relaxed);
    if (since == 0) return std::nullopt;
    return TClock::time_point(TClock::duration(since));
}

size_t TMemoryBudget::InUse() const {
    std::lock_guard g(mu_);
    return inUse_;
}

size_t TMemoryBudget::SharedInUse() const {
    std::lock_guard g(mu_);
    return sharedInUse_;
}

size_t TMemoryBudget::Accounts() const {
    std::lock_guard g(mu_);
    return accounts_;
}

}  // namespace veltrane
