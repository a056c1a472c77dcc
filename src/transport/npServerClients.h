#pragma once
// The table of connected clients: slots numbered 1 to 100. A slot is reserved from the moment
// a client is registered until its serving thread has ended, so a slot whose client stopped
// being written to (not live) is never handed to a new client while the old thread still runs.
#include <array>
#include <chrono>
#include <cstdint>

#include "base/BaseSyncObjects.h"
#include "transport/TransportLimits.h"

namespace veltrane {

// How the table writes to one client; the serving thread owns it and keeps it alive until
// its slot is released.
class IClientWriter {
public:
    virtual ~IClientWriter() = default;
    // Starts writing the bytes; false when the write failed at once. The bytes stay valid
    // until FinishWrite returns.
    virtual bool StartWrite(const void* data, int32_t size) = 0;
    // Completes the write started last: waits for it until the deadline, cancels it then.
    // True when every byte was written.
    virtual bool FinishWrite(std::chrono::steady_clock::time_point deadline) = 0;
};

class TnpServerClients {
public:
    TnpServerClients() = default;
    TnpServerClients(const TnpServerClients&) = delete;
    TnpServerClients& operator=(const TnpServerClients&) = delete;

    // Registers a client in the lowest free slot, in one step under the lock: answers the slot
    // number, now live, or -1 when every slot is reserved.
    int32_t AddNew(IClientWriter* writer);
    // The slot's client is no longer written to; the slot stays reserved. Out of range: nothing.
    void Die(int32_t AIndex);
    // The serving thread has ended: the slot is free for the next client. Out of range: nothing.
    void Release(int32_t AIndex);

    int32_t LiveCount();
    static constexpr int32_t MaxCount() { return transport::kMaxClients; }
    // The lowest free (unreserved) slot, or -1 when there is none.
    int32_t NextIndex();
    bool IsLive(int32_t AIndex);
    bool IsReserved(int32_t AIndex);

    // Writes the bytes to every live client, in slot order. All writes run at once and share one
    // deadline, so the lock is held for at most the write time-out; a client whose write fails
    // or is still pending then is cancelled and stops being live. Answers 0.
    int32_t SendBufferToAlive(const void* Buffer, int32_t BufferSize,
                              std::chrono::milliseconds timeout = transport::kClientWriteTimeout);

private:
    enum class TSlotState : uint8_t { Free, Live, Dead };
    struct WRTHANDLE {
        IClientWriter* Writer = nullptr;
        TSlotState State = TSlotState::Free;
    };
    static bool InRange(int32_t i) { return i >= 1 && i <= transport::kMaxClients; }
    int32_t NextIndexLocked() const;

    TCriticalSection FLock;
    std::array<WRTHANDLE, transport::kMaxClients + 1> FClientArray{};  // [0] unused: slots are 1-based
};

}  // namespace veltrane
