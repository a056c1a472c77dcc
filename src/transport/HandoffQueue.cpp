#include "transport/HandoffQueue.h"

#include <cstring>
#include <utility>

namespace veltrane {

THandoffQueue::THandoffQueue(size_t byteBudget) : budget_(byteBudget) {}

void THandoffQueue::SetWake(TWake wake) {
    std::lock_guard g(wakeMu_);
    wake_ = std::move(wake);
}

void THandoffQueue::Wake() {
    bool posted;
    {
        std::lock_guard g(wakeMu_);
        posted = wake_ ? wake_() : false;
    }
    if (!posted) {
        // A wake-up that cannot be posted leaves the batch idle, so the next push tries again.
        std::lock_guard g(mu_);
        wakePosted_ = false;
    }
}

bool THandoffQueue::PushData(uint64_t connection, const void* data, size_t size, const std::atomic<bool>* cancel) {
    if (size == 0) return true;
    // The copy is made before the lock: allocating under it would hold up the owner's TryPop.
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return PushData(connection, std::move(bytes), cancel);
}

bool THandoffQueue::PushData(uint64_t connection, std::vector<uint8_t>&& bytes, const std::atomic<bool>* cancel) {
    return PushData(connection, std::move(bytes), TBudgetCharge(), cancel);
}

bool THandoffQueue::PushData(uint64_t connection, std::vector<uint8_t>&& bytes, TBudgetCharge&& charge,
                             const std::atomic<bool>* cancel) {
    const size_t size = bytes.size();
    if (size == 0) return true;
    std::unique_lock lk(mu_);
    auto cancelled = [&] { return shutdown_ || (cancel && cancel->load()); };
    spaceCv_.wait(lk, [&] { return cancelled() || bytes_ == 0 || bytes_ + size <= budget_; });
    if (cancelled()) return false;
    THandoffChunk c;
    c.Kind = THandoffChunk::TKind::Data;
    c.Connection = connection;
    c.Bytes = std::move(bytes);
    c.Charge = std::move(charge);
    chunks_.push_back(std::move(c));
    bytes_ += size;
    const bool wake = !std::exchange(wakePosted_, true);
    lk.unlock();
    if (wake) Wake();
    return true;
}

void THandoffQueue::PushClosed(uint64_t connection) {
    THandoffChunk c;
    c.Kind = THandoffChunk::TKind::Closed;
    c.Connection = connection;
    bool wake;
    {
        std::lock_guard g(mu_);
        chunks_.push_back(std::move(c));
        wake = !std::exchange(wakePosted_, true);
    }
    if (wake) Wake();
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
}

bool THandoffQueue::IsShutdown() const {
    std::lock_guard g(mu_);
    return shutdown_;
}

bool THandoffQueue::TryPop(THandoffChunk& out) {
    std::lock_guard g(mu_);
    if (chunks_.empty()) {
        wakePosted_ = false;
        return false;
    }
    out = std::move(chunks_.front());
    chunks_.pop_front();
    bytes_ -= out.Bytes.size();
    spaceCv_.notify_all();
    return true;
}

void THandoffQueue::PostWake() {
    {
        std::lock_guard g(mu_);
        wakePosted_ = true;
    }
    Wake();
}

size_t THandoffQueue::QueuedBytes() const {
    std::lock_guard g(mu_);
    return bytes_;
}

size_t THandoffQueue::QueuedChunks() const {
    std::lock_guard g(mu_);
    return chunks_.size();
}

}  // namespace veltrane
