#include "transport/HandoffQueue.h"

#include <algorithm>
#include <utility>

#include "transport/FaultInjection.h"

namespace veltrane {

THandoffQueue::THandoffQueue(size_t byteBudget) : budget_(byteBudget) {}

size_t THandoffQueue::ChargeOf(const THandoffChunk& chunk) noexcept {
    // A marker carries no bytes but is memory all the same: a flood of short connections must
    // hold readers back like a flood of data does.
    return chunk.Kind == THandoffChunk::TKind::Closed ? sizeof(THandoffChunk) : chunk.Bytes.size();
}

void THandoffQueue::SetWake(TWake wake) {
    std::lock_guard g(wakeMu_);
    wake_ = std::move(wake);
}

bool THandoffQueue::TryWake() {
    std::lock_guard g(wakeMu_);
    return wake_ ? wake_() : false;
}

void THandoffQueue::Wake() {
    // A wake-up that cannot be posted (the owner's message queue is full) is tried again after a
    // growing pause: a lost one would leave the queued bytes waiting for a push that may never come.
    auto pause = transport::kWakeRetryFirst;
    for (;;) {
        bool wanted;
        {
            std::lock_guard g(wakeMu_);
            if (!wake_) {
                wanted = false;  // the owner is going away: nobody is left to wake
            } else {
                if (wake_()) return;
                wanted = true;
            }
        }
        std::unique_lock lk(mu_);
        if (!wanted || shutdown_) {
            wakePosted_ = false;
            return;
        }
        // Drained meanwhile (the owner ran for some other reason): the next push posts again.
        if (wakeRetryCv_.wait_for(lk, pause, [&] { return shutdown_ || !wakePosted_; })) {
            if (shutdown_) wakePosted_ = false;
            return;
        }
        pause = std::min(2 * pause, transport::kWakeRetryMax);
    }
}

bool THandoffQueue::PushData(uint64_t connection, const void* data, size_t size, const std::atomic<bool>* cancel) {
    if (size == 0) return true;
    // The copy is made before the lock: allocating under it would hold up the owner's TryPop.
    transport::MaybeFailAllocation(transport::TFaultPoint::HandoffCopy);
    return PushData(connection, TByteBlock::CopyOf(data, size), cancel);
}

void THandoffQueue::Unlink(TWaiter& w) {
    (w.Prev ? w.Prev->Next : firstWaiter_) = w.Next;
    (w.Next ? w.Next->Prev : lastWaiter_) = w.Prev;
    w.Next = w.Prev = nullptr;
    --waiters_;
}

bool THandoffQueue::AwaitRoom(std::unique_lock<std::mutex>& lk, size_t size, const std::atomic<bool>* cancel) {
    auto cancelled = [&] { return shutdown_ || (cancel && cancel->load()); };
    auto fits = [&] { return bytes_ == 0 || bytes_ + size <= budget_; };
    if (!cancelled() && (firstWaiter_ != nullptr || !fits())) {
        // In line behind every reader that came earlier: a large chunk is not starved by small
        // ones that would fit into the room it waits for.
        TWaiter me;
        me.Prev = lastWaiter_;
        (lastWaiter_ ? lastWaiter_->Next : firstWaiter_) = &me;
        lastWaiter_ = &me;
        ++waiters_;
        spaceCv_.wait(lk, [&] { return cancelled() || (firstWaiter_ == &me && fits()); });
        Unlink(me);
        spaceCv_.notify_all();  // the next in line may fit as well, or may now be first
    }
    return !cancelled();
}

bool THandoffQueue::PushData(uint64_t connection, TByteBlock&& bytes, const std::atomic<bool>* cancel) {
    return PushData(connection, std::move(bytes), TBudgetCharge(), cancel);
}

bool THandoffQueue::PushData(uint64_t connection, TByteBlock&& bytes, TBudgetCharge&& charge,
                             const std::atomic<bool>* cancel) {
    const size_t size = bytes.size();
    if (size == 0) return true;
    // The queue's node is made before the lock and before the bytes are taken: if it cannot be
    // had, the bytes stay with the reader.
    std::list<THandoffChunk> node(1);
    std::unique_lock lk(mu_);
    if (!AwaitRoom(lk, size, cancel)) return false;
    THandoffChunk& c = node.front();
    c.Kind = THandoffChunk::TKind::Data;
    c.Connection = connection;
    c.Bytes = std::move(bytes);
    c.Charge = std::move(charge);
    chunks_.splice(chunks_.end(), node);
    ++count_;
    bytes_ += size;
    const bool wake = !std::exchange(wakePosted_, true);
    lk.unlock();
    if (wake) Wake();
    return true;
}

THandoffQueue::TClosedMarker THandoffQueue::MakeClosedMarker(uint64_t connection) {
    transport::MaybeFailAllocation(transport::TFaultPoint::ClosedMarker);
    TClosedMarker m;
    m.node_.emplace_back();
    m.node_.front().Kind = THandoffChunk::TKind::Closed;
    m.node_.front().Connection = connection;
    return m;
}

void THandoffQueue::PushClosed(TClosedMarker&& marker) noexcept {
    if (!marker) return;
    bool wake;
    {
        std::unique_lock lk(mu_);
        const size_t charge = ChargeOf(marker.node_.front());
        try {
            AwaitRoom(lk, charge, nullptr);  // once shut down, nobody drains: it goes in at once
        } catch (...) {
            // Waiting failed (no system resources): the marker goes in all the same.
        }
        bytes_ += charge;
        chunks_.splice(chunks_.end(), marker.node_);
        ++count_;
        wake = !std::exchange(wakePosted_, true);
    }
    if (!wake) return;
    try {
        Wake();
    } catch (...) {
        // Waiting between attempts failed (no system resources): give the claim back, so the
        // next push, the owner's retry timer or a later marker posts again.
        ReleaseWakeClaim();
    }
}

void THandoffQueue::PushClosed(uint64_t connection) { PushClosed(MakeClosedMarker(connection)); }

void THandoffQueue::DropData(uint64_t connection) noexcept {
    std::lock_guard g(mu_);
    for (auto it = chunks_.begin(); it != chunks_.end();) {
        if (it->Kind == THandoffChunk::TKind::Data && it->Connection == connection) {
            bytes_ -= ChargeOf(*it);
            --count_;
            it = chunks_.erase(it);
        } else {
            ++it;
        }
    }
    spaceCv_.notify_all();
}

void THandoffQueue::NotifyProducers() {
    // Taking the lock orders the caller's flag write before the readers' re-check.
    std::lock_guard g(mu_);
    spaceCv_.notify_all();
}

void THandoffQueue::Shutdown() {
    std::lock_guard g(mu_);
    shutdown_ = true;
    spaceCv_.notify_all();
    wakeRetryCv_.notify_all();
}

bool THandoffQueue::IsShutdown() const {
    std::lock_guard g(mu_);
    return shutdown_;
}

bool THandoffQueue::TryPop(THandoffChunk& out) {
    std::lock_guard g(mu_);
    if (chunks_.empty()) {
        wakePosted_ = false;
        wakeRetryCv_.notify_all();
        return false;
    }
    out = std::move(chunks_.front());
    chunks_.pop_front();
    --count_;
    bytes_ -= ChargeOf(out);
    spaceCv_.notify_all();
    return true;
}

bool THandoffQueue::PostWake() {
    {
        std::lock_guard g(mu_);
        wakePosted_ = true;
    }
    return TryWake();
}

void THandoffQueue::WakeOwner() {
    {
        std::lock_guard g(mu_);
        wakePosted_ = true;
    }
    Wake();
}

void THandoffQueue::ReleaseWakeClaim() {
    std::lock_guard g(mu_);
    wakePosted_ = false;
    wakeRetryCv_.notify_all();
}

size_t THandoffQueue::QueuedBytes() const {
    std::lock_guard g(mu_);
    return bytes_;
}

size_t THandoffQueue::QueuedChunks() const {
    std::lock_guard g(mu_);
    return count_;
}

size_t THandoffQueue::WaitingProducers() const {
    std::lock_guard g(mu_);
    return waiters_;
}

}  // namespace veltrane
