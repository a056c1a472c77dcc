// Elsewhere than on Windows there are no named pipes to serve: the server keeps its table and
// its hand-off (so the layers above can be exercised), and Start says that it cannot run.
#include <memory>
#include <mutex>

#include "base/Exceptions.h"
#include "transport/npServerUnit.h"

namespace veltrane {

struct TnpServerUnit::TServerState {
    TnpServerClients Clients;
};

TnpServerUnit::TnpServerUnit() : state_(std::make_shared<TServerState>()) { TransportUnitInit(); }

TnpServerUnit::~TnpServerUnit() { Stop(); }

void TnpServerUnit::Start() { throw Exception(u"Named pipes are not available on this platform"); }

void TnpServerUnit::Stop() { Handoff().Shutdown(); }

int32_t TnpServerUnit::ClientsCount() {
    std::lock_guard g(ServerLock());
    return state_->Clients.LiveCount();
}

int32_t TnpServerUnit::SendBuffer(const void* Buffer, int32_t BufferSize) {
    return state_->Clients.SendBufferToAlive(Buffer, BufferSize);
}

TnpServerClients& TnpServerUnit::ServerClients() { return state_->Clients; }

void TnpServerUnit::OnConnectionBroken(uint64_t) {}

}  // namespace veltrane
