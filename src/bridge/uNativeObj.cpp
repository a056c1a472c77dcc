#include "bridge/uNativeObj.h"

#include <array>
#include <thread>

#include "base/VerInf.h"
#include "transport/uServerNP.h"

namespace veltrane {

namespace {
constexpr char16_t kClassName[] = u"VeltraneAxNative";
// The bridge's own wait after Stop, before the server object is freed.
constexpr auto kStopGrace = std::chrono::milliseconds(10);
}  // namespace

TSPNativeObj::TSPNativeObj() {
    mt_Add(u"Release", u"Релиз", 0, [this](VarArrayData& p) { return MethodRelease(p); });
    mt_Add(u"Destroy", u"Завершить", 0, [this](VarArrayData& p) { return MethodDestroy(p); });
}

TSPNativeObj::~TSPNativeObj() { StopServer(); }

std::u16string TSPNativeObj::NCClassName() { return kClassName; }

std::u16string TSPNativeObj::InstanceNCClassName() const { return NCClassName(); }

Value TSPNativeObj::MethodRelease(VarArrayData&) {
    StartServer();
    return Value::BStr(GetModuleFileVersion());
}

Value TSPNativeObj::MethodDestroy(VarArrayData&) {
    StopServer();
    return Value();
}

void TSPNativeObj::StartServer() {
    if (npServer) return;
    npServer = std::make_unique<TServerNP>();
    npServer->SetOnData([this](const Value& v, int32_t type, int64_t number) { OnServerData(v, type, number); });
    npServer->Start();
}

void TSPNativeObj::StopServer() noexcept {
    if (!npServer) return;
    npServer->StopTimer();
    npServer->Stop();
    std::this_thread::sleep_for(kStopGrace);
    // The server's destructor waits (bounded) for its threads; events still in the backlog go
    // with the server that carried them.
    npServer.reset();
    backlog_.clear();
}

void TSPNativeObj::OnServerData(const Value& SAData, int32_t, int64_t) {
    const Value& v = SAData.Deref();
    if (!v.IsArray()) return;
    const ArrayData& a = v.ArrayRef();
    // Addressed by index, not position: the array keeps the bounds the client gave it, and a
    // missing index 0 or 1 (or a second dimension) fails here, for this datagram only.
    TPendingEvent event{a.Get(0).ToText(), a.Get(1).ToText()};
    Raise(std::move(event));
}

void TSPNativeObj::Raise(TPendingEvent event) {
    // Newer events wait behind refused ones, so the host sees them in the order they came.
    if (backlog_.empty() && ExternalEvent(kClassName, event.Message, event.Data)) return;
    backlog_.push_back(std::move(event));
    if (!npServer) return;
    if (!npServer->TimerActive()) npServer->StartTimer(kEventRetryMs, [this] { RetryBacklog(); });
    if (backlog_.size() >= kEventBacklogLimit) npServer->PauseDelivery();
}

void TSPNativeObj::RetryBacklog() noexcept {
    try {
        while (!backlog_.empty()) {
            const TPendingEvent& e = backlog_.front();
            if (!ExternalEvent(kClassName, e.Message, e.Data)) break;
            backlog_.pop_front();
        }
    } catch (...) {
        // The host's refusal is retried; a failure to copy texts into host memory is too.
    }
    if (!npServer) return;
    if (backlog_.empty()) npServer->StopTimer();
    if (backlog_.size() < kEventBacklogLimit && npServer->DeliveryPaused()) npServer->ResumeDelivery();
}

}  // namespace veltrane
