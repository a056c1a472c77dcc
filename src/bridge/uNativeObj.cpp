#include "bridge/uNativeObj.h"

#include "base/EventTexts.h"
#include "base/VerInf.h"
#include "base/WideString.h"
#include "transport/TransportLimits.h"
#include "transport/TransportLog.h"
#include "transport/uServerNP.h"

namespace veltrane {

namespace {
constexpr char16_t kClassName[] = u"VeltraneAxNative";
}  // namespace

TSPNativeObj::TSPNativeObj() {
    mt_Add(u"Release", u"Релиз", 0, [this](VarArrayData& p) { return MethodRelease(p); });
    mt_Add(u"Destroy", u"Завершить", 0, [this](VarArrayData& p) { return MethodDestroy(p); });
}

TSPNativeObj::~TSPNativeObj() {
    *AliveToken() = false;  // before anything is torn down
    StopServer();
    DiscardBacklog();
}

std::u16string TSPNativeObj::NCClassName() { return kClassName; }

std::u16string TSPNativeObj::InstanceNCClassName() const { return NCClassName(); }

Value TSPNativeObj::MethodRelease(VarArrayData&) {
    StartServer();
    return Value::BStr(GetModuleFileVersion());
}

Value TSPNativeObj::MethodDestroy(VarArrayData&) {
    StopServer();
    // Events the host refused so far get one last offer, in order; without the server's window
    // there is no timer to offer the rest again.
    const uint64_t epoch = backlogEpoch_;
    while (!backlog_.empty() && !offering_) {
        const TPendingEvent event = backlog_.front();
        const TOffer answer = Offer(event);
        if (answer == TOffer::Gone) return Value();
        if (answer == TOffer::Refused || epoch != backlogEpoch_) break;
        backlog_.pop_front();
    }
    DiscardBacklog();
    ++backlogEpoch_;
    return Value();
}

void TSPNativeObj::StartListening(TServerNP& server) { server.Start(); }

void TSPNativeObj::StartServer() {
    if (npServer) return;
    auto server = std::make_unique<TServerNP>();
    server->SetOnData([this](Value&& v, int32_t type, int64_t number) { OnServerData(std::move(v), type, number); });
    // On failure the half-made server is freed here (its destructor stops and joins whatever
    // started), and the failure reaches the host through CallAsFunc/CallAsProc.
    StartListening(*server);
    npServer = std::move(server);
}

void TSPNativeObj::StopServer() noexcept {
    if (!npServer) return;
    npServer->StopTimer();
    npServer->Stop();
    // The server's destructor waits (bounded) for its threads.
    npServer.reset();
}

void TSPNativeObj::OnServerData(Value&& SAData, int32_t, int64_t) {
    // A value that is not an array raises nothing; an array without elements 0 and 1 that have
    // a text form fails here, for this datagram only. Either way the client's user is told why.
    std::optional<TEventTexts> texts;
    try {
        texts = EventTextsOf(std::move(SAData));  // its texts are taken, its shape stays for WhyNoEvent
    } catch (const EEventElement& e) {
        if (npServer) npServer->ReportDropped(u"no event: " + WhyNoEvent(SAData, &e));
        throw;
    }
    if (!texts) {
        if (npServer) npServer->ReportDropped(u"no event: " + WhyNoEvent(SAData, nullptr));
        return;
    }
    Raise(TPendingEvent{std::move(texts->Message), std::move(texts->Data)});
}

TSPNativeObj::TOffer TSPNativeObj::Offer(const TPendingEvent& event) noexcept {
    const std::shared_ptr<bool> alive = AliveToken();
    offering_ = true;
    bool accepted = false;
    try {
        accepted = ExternalEvent(kClassName, event.Message, event.Data);
    } catch (...) {
        // No host memory for the copies: offered again like a refusal.
    }
    if (!*alive) return TOffer::Gone;
    offering_ = false;
    return accepted ? TOffer::Accepted : TOffer::Refused;
}

void TSPNativeObj::Raise(TPendingEvent event) {
    // Newer events wait behind refused ones, so the host sees them in the order they came.
    if (backlog_.empty() && !offering_) {
        const TOffer answer = Offer(event);
        if (answer != TOffer::Refused) return;
    }
    backlog_.push_back(std::move(event));
    ArmRetry();
    if (npServer && backlog_.Full() && !npServer->DeliveryPaused()) {
        npServer->PauseDelivery();
        LogBacklog(u"delivery paused: the host refuses events");
    }
}

void TSPNativeObj::LogBacklog(std::u16string_view what) const noexcept {
    try {
        transport::LogPipeAnomaly(std::u16string(what) + u"; waiting events: " + UIntToText(backlog_.size()) + u" (" +
                                  UIntToText(backlog_.Bytes()) + u" bytes)");
    } catch (...) {
    }
}

void TSPNativeObj::DiscardBacklog() noexcept {
    if (!backlog_.empty()) LogBacklog(u"refused events dropped: the component stops");
    backlog_.clear();
}

bool TSPNativeObj::TEventBacklog::Full() const noexcept {
    return events_.size() >= kEventBacklogLimit || bytes_ >= transport::kEventBacklogByteLimit;
}

void TSPNativeObj::ArmRetry() noexcept {
    if (!npServer || npServer->TimerActive()) return;
    try {
        npServer->StartTimer(kEventRetryMs, [this] { RetryBacklog(); });
    } catch (...) {
        // No timer to be had now: the next datagram tries again, and until the timer runs the
        // backlog's limit still holds the clients back.
    }
}

void TSPNativeObj::RetryBacklog() noexcept {
    if (offering_) return;  // the host pumped our timer from inside ExternalEvent
    const uint64_t epoch = backlogEpoch_;
    while (!backlog_.empty()) {
        const TOffer answer = Offer(backlog_.front());
        if (answer == TOffer::Gone) return;
        if (answer == TOffer::Refused) break;
        if (epoch != backlogEpoch_) return;  // the host destroyed the server from inside the call
        backlog_.pop_front();
    }
    if (!npServer) return;
    if (backlog_.empty()) npServer->StopTimer();
    if (!backlog_.Full() && npServer->DeliveryPaused()) {
        npServer->ResumeDelivery();
        LogBacklog(u"delivery resumed");
    }
}

}  // namespace veltrane
