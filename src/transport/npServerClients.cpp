/*
 * Keeps the connected clients' slot table behind one lock. AddNew puts a client in the lowest free
 * slot as live. Die marks a live slot dead, so broadcasts skip it while it stays reserved, and
 * Release frees it for reuse. SendBufferToAlive starts a write to every live client, then
 * completes each one against a single deadline and turns any client that fails dead.
 */
#include "transport/npServerClients.h"

#include <mutex>

namespace veltrane {

int32_t TnpServerClients::NextIndexLocked() const {
    // Slot 0 is never scanned: with slots 1 and 2 reserved and 3 free, the answer is 3.
    for (int32_t i = 1; i <= transport::kMaxClients; ++i)
        if (FClientArray[i].State == TSlotState::Free) return i;
    return -1;
}

int32_t TnpServerClients::NextIndex() {
    std::lock_guard g(FLock);
    return NextIndexLocked();
}

int32_t TnpServerClients::AddNew(IClientWriter* writer) {
    std::lock_guard g(FLock);
    const int32_t i = NextIndexLocked();
    if (i < 0) return -1;
    FClientArray[i] = WRTHANDLE{writer, TSlotState::Live};
    return i;
}

void TnpServerClients::Die(int32_t AIndex) {
    std::lock_guard g(FLock);
    // Only a live slot turns dead, so a late Die on a released slot never reserves it again.
    if (InRange(AIndex) && FClientArray[AIndex].State == TSlotState::Live) FClientArray[AIndex].State = TSlotState::Dead;
}

void TnpServerClients::Release(int32_t AIndex) {
    std::lock_guard g(FLock);
    if (InRange(AIndex)) FClientArray[AIndex] = WRTHANDLE{};
}

int32_t TnpServerClients::LiveCount() {
    std::lock_guard g(FLock);
    int32_t n = 0;
    for (int32_t i = 1; i <= transport::kMaxClients; ++i) n += FClientArray[i].State == TSlotState::Live;
    return n;
}

bool TnpServerClients::IsLive(int32_t AIndex) {
    std::lock_guard g(FLock);
    return InRange(AIndex) && FClientArray[AIndex].State == TSlotState::Live;
}

bool TnpServerClients::IsReserved(int32_t AIndex) {
    std::lock_guard g(FLock);
    return InRange(AIndex) && FClientArray[AIndex].State != TSlotState::Free;
}

int32_t TnpServerClients::SendBufferToAlive(const void* Buffer, int32_t BufferSize, std::chrono::milliseconds timeout) {
    std::lock_guard g(FLock);
    // Indexed like the table; it marks the slots whose write started and still needs FinishWrite.
    std::array<bool, transport::kMaxClients + 1> started{};
    for (int32_t i = 1; i <= transport::kMaxClients; ++i) {
        WRTHANDLE& s = FClientArray[i];
        if (s.State != TSlotState::Live) continue;
        if (s.Writer && s.Writer->StartWrite(Buffer, BufferSize))
            started[i] = true;
        else
            s.State = TSlotState::Dead;  // e.g. ERROR_NO_DATA: the client is closing its end
    }
    // The deadline is taken once, after every write has started, so all the waits together last at
    // most one timeout, not one per client.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (int32_t i = 1; i <= transport::kMaxClients; ++i)
        if (started[i] && !FClientArray[i].Writer->FinishWrite(deadline)) FClientArray[i].State = TSlotState::Dead;
    return 0;
}

}  // namespace veltrane
