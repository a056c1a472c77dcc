#pragma once
// TSPNativeObj, registered as "VeltraneAxNative": "Release" starts the pipe server and answers
// the library's file version, "Destroy" stops it, and every array a client sends becomes an
// external event in the host (source "VeltraneAxNative", message = element 0, data = element 1).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "addin/NativeComponent.h"

namespace veltrane {

class TServerNP;

class TSPNativeObj : public TNativeComponent {
public:
    // Events the host refused are kept, in order, and offered again on a timer; while this many
    // wait, the server stops taking data from clients (their writes wait in the pipe).
    static constexpr size_t kEventBacklogLimit = 1000;
    // How often a refused event is offered again (ms): short enough to follow a host that drains
    // its queue quickly, long enough not to busy the host's thread.
    static constexpr uint32_t kEventRetryMs = 20;

    TSPNativeObj();
    ~TSPNativeObj() override;

    static std::u16string NCClassName();
    std::u16string InstanceNCClassName() const override;

    // The handler the server calls for every decoded datagram, on the thread that owns it.
    void OnServerData(const Value& SAData, int32_t DataType, int64_t PacketNumber);

    TServerNP* Server() const noexcept { return npServer.get(); }
    size_t BacklogSize() const noexcept { return backlog_.size(); }

private:
    struct TPendingEvent {
        std::u16string Message;
        std::u16string Data;
    };

    Value MethodRelease(VarArrayData& Params);
    Value MethodDestroy(VarArrayData& Params);
    void StartServer();
    void StopServer() noexcept;

    void Raise(TPendingEvent event);
    void RetryBacklog() noexcept;

    std::unique_ptr<TServerNP> npServer;
    std::deque<TPendingEvent> backlog_;
};

}  // namespace veltrane
