#pragma once
// The named-pipe server: a chain of listener threads on PipeName(), each of which accepts one
// client, registers it, starts its successor and then serves its client. Everything a server
// runs (stop signal, client table, hand-off, threads) belongs to that server object, so a
// destroyed server's leftovers never touch a new one.
#include <cstdint>
#include <memory>

#include "base/BaseSyncObjects.h"
#include "transport/npCommonUnit.h"
#include "transport/npServerClients.h"

namespace veltrane {

// Unit-level state: the pipe name and ServerLock. Called by the DLL entry at load and unload
// (no threads, no windows there).
void TransportUnitInit();
void TransportUnitDone();
// Who takes ServerLock. The listener's two table steps (finding a client's slot, giving it
// back) have long named a fixed source and line in their assertion texts, which hosts' users
// may have been told to look for; everyone else names this unit's own source.
enum class TServerLockUser { Server, ClientNextIndex, ClientDie };
// Taken before any client table's own lock, never after it. Asserts that the unit is initialised.
TCriticalSection& ServerLock(TServerLockUser user = TServerLockUser::Server);

class TnpServerUnit : public TnpBaseUnit {
public:
    TnpServerUnit();
    // Stops, then waits (bounded) until every thread of this server has ended.
    ~TnpServerUnit() override;

    // Starts a chain of listeners and returns at once. A second call starts a second chain.
    void Start();
    // Signals the stop: waiting listeners close their instances, readers cancel their reads.
    void Stop();
    // Live clients.
    int32_t ClientsCount();
    // Writes one datagram to every live client; 0.
    int32_t SendBuffer(const void* Buffer, int32_t BufferSize) override;

    TnpServerClients& ServerClients();

    struct TServerState;  // shared with this server's threads; defined by the platform part

protected:
    void OnConnectionBroken(uint64_t connection) override;

private:
    std::shared_ptr<TServerState> state_;
};

}  // namespace veltrane
