#pragma once
// TSPNativeObj, registered as "VeltraneAxNative": "Release" starts the pipe server and answers
// the library's file version, "Destroy" stops it, and every array a client sends becomes an
// external event in the host (source "VeltraneAxNative", message = element 0, data = element 1).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "addin/NativeComponent.h"

namespace veltrane {

class TServerNP;

class TSPNativeObj : public TNativeComponent {
public:
    // Events the host refused are kept, in order, and offered again on a timer; while this many
    // wait, or their texts hold transport::kEventBacklogByteLimit bytes, the server stops taking
    // data from clients (their writes wait in the pipe).
    static constexpr size_t kEventBacklogLimit = 1000;
    // How often a refused event is offered again (ms): short enough to follow a host that drains
    // its queue quickly, long enough not to busy the host's thread.
    static constexpr uint32_t kEventRetryMs = 20;

    TSPNativeObj();
    // Stops and frees a running server; its threads have ended when this returns. Events still
    // waiting for the host are dropped: the host is letting go of the component.
    ~TSPNativeObj() override;

    static std::u16string NCClassName();
    std::u16string InstanceNCClassName() const override;

    // The handler the server calls for every decoded datagram, on the thread that owns it; the
    // event's texts are moved out of SAData where they are texts already.
    // Throws for a value whose elements 0 and 1 cannot be read as text; only that datagram is lost.
    void OnServerData(Value&& SAData, int32_t DataType, int64_t PacketNumber);

    TServerNP* Server() const noexcept { return npServer.get(); }
    size_t BacklogSize() const noexcept { return backlog_.size(); }
    // Bytes of the kept events' texts, the measure of transport::kEventBacklogByteLimit.
    size_t BacklogBytes() const noexcept { return backlog_.Bytes(); }

protected:
    // Starts the server's listeners. A server that fails to start is not kept, so the next
    // "Release" tries again instead of answering success without a server.
    virtual void StartListening(TServerNP& server);

private:
    struct TPendingEvent {
        std::u16string Message;
        std::u16string Data;
        size_t Bytes() const noexcept { return (Message.capacity() + Data.capacity()) * sizeof(char16_t); }
    };
    // The refused events in order, with the bytes their texts hold.
    class TEventBacklog {
    public:
        bool empty() const noexcept { return events_.empty(); }
        size_t size() const noexcept { return events_.size(); }
        size_t Bytes() const noexcept { return bytes_; }
        const TPendingEvent& front() const { return events_.front(); }
        void push_back(TPendingEvent&& e) {
            const size_t n = e.Bytes();
            events_.push_back(std::move(e));
            bytes_ += n;
        }
        void pop_front() {
            bytes_ -= events_.front().Bytes();
            events_.pop_front();
        }
        void clear() noexcept {
            events_.clear();
            bytes_ = 0;
        }
        // At either bound delivery pauses; below both it resumes.
        bool Full() const noexcept;

    private:
        std::deque<TPendingEvent> events_;
        size_t bytes_ = 0;
    };

    Value MethodRelease(VarArrayData& Params);
    Value MethodDestroy(VarArrayData& Params);
    void StartServer();
    void StopServer() noexcept;

    // The host's answer; a failure to copy the texts into host memory counts as a refusal.
    // Gone: the host destroyed this component from inside the call; touch nothing of it.
    enum class TOffer { Accepted, Refused, Gone };
    TOffer Offer(const TPendingEvent& event) noexcept;
    void Raise(TPendingEvent event);
    void RetryBacklog() noexcept;
    void ArmRetry() noexcept;
    // "what; waiting events: N (B bytes)" on the diagnostic channel.
    void LogBacklog(std::u16string_view what) const noexcept;
    // Empties the backlog; says so when it held events.
    void DiscardBacklog() noexcept;

    std::unique_ptr<TServerNP> npServer;
    TEventBacklog backlog_;
    // Set while the host is inside ExternalEvent: a host that pumps messages there must not
    // make a second offer overtake (or pop) the one in progress.
    bool offering_ = false;
    // Changes whenever the backlog is discarded, so an offer in progress does not pop a newer event.
    uint64_t backlogEpoch_ = 0;
};

}  // namespace veltrane
