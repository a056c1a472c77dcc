#pragma once
// The hand-off between the reader threads (one per client) and the thread that owns the
// unit's window. Readers queue what they read; the owning thread is woken by one posted
// message per batch and takes everything queued. The bytes held here are bounded: a reader
// that finds the budget used up waits, so a slow host holds the clients back through their
// pipes instead of losing their data. Waiting readers are admitted first come, first served.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

#include "transport/ByteBlock.h"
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
    TByteBlock Bytes;
    TBudgetCharge Charge;  // pays for Bytes (by capacity) while they are on their way
};

class THandoffQueue {
public:
    // Posts the wake-up to the owning thread; false when it could not be posted.
    using TWake = std::function<bool()>;

    // A connection's "closed" marker, made when the connection is registered, so that queueing
    // it at the connection's end takes no memory and cannot fail.
    class TClosedMarker {
    public:
        TClosedMarker() = default;
        explicit operator bool() const noexcept { return !node_.empty(); }

    private:
        friend class THandoffQueue;
        std::list<THandoffChunk> node_;
    };

    explicit THandoffQueue(size_t byteBudget = transport::kHandoffByteBudget);
    THandoffQueue(const THandoffQueue&) = delete;
    THandoffQueue& operator=(const THandoffQueue&) = delete;

    // Waits for a wake-up being posted, so clearing it (nullptr) guarantees that no reader
    // calls the previous one afterwards.
    void SetWake(TWake wake);

    // Reader side. Queues a copy of the bytes, waiting while the budget is used up or readers
    // that came earlier still wait (a chunk is always accepted into an empty queue, so no chunk
    // size can deadlock). Returns false, and queues nothing, when the queue is shut down or
    // *cancel becomes true while waiting. When the wake-up cannot be posted, the reader tries
    // again with a bounded back-off until it is posted, the queue is drained or shut down.
    bool PushData(uint64_t connection, const void* data, size_t size, const std::atomic<bool>* cancel = nullptr);
    // The same, taking the bytes themselves instead of a copy (a reader's grown block that holds
    // a large message). They are moved from only when queued.
    bool PushData(uint64_t connection, TByteBlock&& bytes, const std::atomic<bool>* cancel = nullptr);
    // The same with the charge that pays for the bytes; it travels with them to the reassembly.
    bool PushData(uint64_t connection, TByteBlock&& bytes, TBudgetCharge&& charge,
                  const std::atomic<bool>* cancel = nullptr);
    // Makes the marker for a connection; throws std::bad_alloc when there is no memory for it.
    static TClosedMarker MakeClosedMarker(uint64_t connection);
    // Takes no memory and cannot fail: the end of a connection always gets through. The marker
    // is charged against the budget and waits in line like any chunk; once the queue is shut
    // down it goes in at once. An empty marker queues nothing.
    void PushClosed(TClosedMarker&& marker) noexcept;
    // Makes the marker and queues it; throws when there is no memory for it.
    void PushClosed(uint64_t connection);
    // Removes every queued data chunk of the connection (its stream is broken, and a reader
    // refused from now on by its cancel flag adds no more). Its closed marker stays.
    void DropData(uint64_t connection) noexcept;
    // Makes waiting readers look at their cancel flags again, after one was set.
    void NotifyProducers();
    // Refuses all further data and releases every waiting reader. Closed markers still queue.
    void Shutdown();
    bool IsShutdown() const;

    // Owner side. Takes the oldest chunk. When there is none, the next push posts a wake-up
    // again (the batch is over); until then pushes do not post.
    bool TryPop(THandoffChunk& out);
    // Posts a wake-up regardless of the batch state (one attempt: the owner never waits). On
    // false the batch stays claimed; the owner must see to the wake-up itself (its retry timer)
    // or give the claim back with ReleaseWakeClaim.
    bool PostWake();
    // The owner could not arrange a wake-up: the next push posts one again.
    void ReleaseWakeClaim();
    // Reader side: posts a wake-up regardless of the batch state (a reader waiting for room in
    // the memory budget needs the owner to look), trying again as a push does.
    void WakeOwner();

    size_t QueuedBytes() const;
    size_t QueuedChunks() const;
    // Readers waiting for room, for tests.
    size_t WaitingProducers() const;
    // What a chunk costs against the budget.
    static size_t ChargeOf(const THandoffChunk& chunk) noexcept;

private:
    // One reader waiting for room, linked into the line on its own stack: waiting allocates nothing.
    struct TWaiter {
        TWaiter* Next = nullptr;
        TWaiter* Prev = nullptr;
    };
    void Unlink(TWaiter& w);
    // Waits (holding lk's lock between waits) in line behind every earlier reader until size
    // fits. False when the queue is shut down or *cancel is true.
    bool AwaitRoom(std::unique_lock<std::mutex>& lk, size_t size, const std::atomic<bool>* cancel);
    // Posts the wake-up that the caller claimed (wakePosted_ set under mu_), once. Runs without
    // mu_: posting a window message is a system call, and the owner's TryPop must not wait for it.
    bool TryWake();
    // Reader side: TryWake until it succeeds or the wake-up is no longer wanted.
    void Wake();

    const size_t budget_;
    mutable std::mutex mu_;
    std::condition_variable spaceCv_;
    std::condition_variable wakeRetryCv_;
    std::list<THandoffChunk> chunks_;
    size_t count_ = 0;
    size_t bytes_ = 0;
    bool shutdown_ = false;
    bool wakePosted_ = false;  // a wake-up is on its way or the owner is still draining
    TWaiter* firstWaiter_ = nullptr;
    TWaiter* lastWaiter_ = nullptr;
    size_t waiters_ = 0;
    std::mutex wakeMu_;        // guards wake_; never taken while holding mu_
    TWake wake_;
};

}  // namespace veltrane
