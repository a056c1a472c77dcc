#pragma once
// The hand-off between the reader threads (one per client) and the thread that owns the
// unit's window. Readers queue what they read; the owning thread is woken by one posted
// message per batch and takes everything queued. The bytes held here are bounded: a reader
// that finds the budget used up waits, so a slow host holds the clients back through their
// pipes instead of losing their data.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "transport/MemoryBudget.h"
#include "transport/TransportLimits.h"

namespace veltrane {

struct THandoffChunk {
    enum class TKind : uint8_t {
        Data,    // bytes read from the connection, in the order they were read
        Closed,  // the connection has ended: its incomplete bytes are to be discarded
    };
    TKind Kind = TKind::Data;
    uint64_t Connection = 0;
    std::vector<uint8_t> Bytes;
    TBudgetCharge Charge;  // pays for Bytes (by capacity) while they are on their way
};

class THandoffQueue {
public:
    // Posts the wake-up to the owning thread; false when it could not be posted.
    using TWake = std::function<bool()>;

    explicit THandoffQueue(size_t byteBudget = transport::kHandoffByteBudget);
    THandoffQueue(const THandoffQueue&) = delete;
    THandoffQueue& operator=(const THandoffQueue&) = delete;

    // Waits for a wake-up being posted, so clearing it (nullptr) guarantees that no reader
    // calls the previous one afterwards.
    void SetWake(TWake wake);

    // Reader side. Queues a copy of the bytes, waiting while the budget is used up (a chunk is
    // always accepted into an empty queue, so no chunk size can deadlock). Returns false, and
    // queues nothing, when the queue is shut down or *cancel becomes true while waiting.
    bool PushData(uint64_t connection, const void* data, size_t size, const std::atomic<bool>* cancel = nullptr);
    // The same, taking the bytes themselves instead of a copy (a reader's grown buffer that holds
    // a large message). They are moved from only when queued.
    bool PushData(uint64_t connection, std::vector<uint8_t>&& bytes, const std::atomic<bool>* cancel = nullptr);
    // The same with the charge that pays for the bytes; it travels with them to the reassembly.
    bool PushData(uint64_t connection, std::vector<uint8_t>&& bytes, TBudgetCharge&& charge,
                  const std::atomic<bool>* cancel = nullptr);
    // Never waits: the end of a connection must always get through.
    void PushClosed(uint64_t connection);
    // Makes waiting readers look at their cancel flags again, after one was set.
    void NotifyProducers();
    // Refuses all further data and releases every waiting reader. Closed markers still queue.
    void Shutdown();
    bool IsShutdown() const;

    // Owner side. Takes the oldest chunk. When there is none, the next push posts a wake-up
    // again (the batch is over); until then pushes do not post.
    bool TryPop(THandoffChunk& out);
    // Posts a wake-up regardless of the batch state (delivery resumed after a pause).
    void PostWake();

    size_t QueuedBytes() const;
    size_t QueuedChunks() const;

private:
    // Posts the wake-up that the caller claimed (wakePosted_ set under mu_). Runs without mu_:
    // posting a window message is a system call, and the owner's TryPop must not wait for it.
    void Wake();

    const size_t budget_;
    mutable std::mutex mu_;
    std::condition_variable spaceCv_;
    std::deque<THandoffChunk> chunks_;
    size_t bytes_ = 0;
    bool shutdown_ = false;
    bool wakePosted_ = false;  // a wake-up is on its way or the owner is still draining
    std::mutex wakeMu_;        // guards wake_; never taken while holding mu_
    TWake wake_;
};

}  // namespace veltrane
