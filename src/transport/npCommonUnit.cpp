#include "transport/npCommonUnit.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "base/Exceptions.h"
#include "base/WideString.h"
#include "serialisation/uSATransfer.h"
#include "transport/TransportLimits.h"

namespace veltrane {

namespace {
std::mutex pipeNameMutex;
std::u16string pipeName;
}  // namespace

std::u16string BuildPipeName(uint32_t sessionId) {
    return u"\\\\.\\PIPE\\VeltraneAxNative" + UIntToText(sessionId);
}

std::u16string PipeName() {
    std::lock_guard g(pipeNameMutex);
    return pipeName;
}

void RebuildPipeName() {
    std::u16string name = BuildPipeName(CurrentSessionId());
    std::lock_guard g(pipeNameMutex);
    pipeName = std::move(name);
}

// ---- TWaitAnswerList ----

void TWaitAnswerList::AddWait(int64_t aPacketNumber) {
    for (const auto& i : items_)
        if (i.PacketNumber == aPacketNumber) return;
    items_.push_back(TWaitAnswerItem{aPacketNumber, Value(), false});
}

void TWaitAnswerList::AddAnswerData(int64_t aPacketNumber, const Value& SAData) {
    for (auto& i : items_)
        if (i.PacketNumber == aPacketNumber) {
            i.SADataAnswer = SAData;
            i.AnswerPresent = true;
            return;
        }
}

bool TWaitAnswerList::GetAnswerData(int64_t aPacketNumber, Value& SADataAnswer) {
    for (auto it = items_.begin(); it != items_.end(); ++it)
        if (it->PacketNumber == aPacketNumber) {
            if (!it->AnswerPresent) return false;
            SADataAnswer = std::move(it->SADataAnswer);
            items_.erase(it);
            return true;
        }
    return false;
}

void TWaitAnswerList::Remove(int64_t aPacketNumber) {
    for (auto it = items_.begin(); it != items_.end(); ++it)
        if (it->PacketNumber == aPacketNumber) {
            items_.erase(it);
            return;
        }
}

TWaitAnswerItem& TWaitAnswerList::GetItem(int32_t Index) {
    if (Index < 0 || Index >= Count()) throw Exception(u"List index out of bounds (" + IntToText(Index) + u")");
    return items_[static_cast<size_t>(Index)];
}

// ---- TnpBaseUnit: sending ----

int32_t TnpBaseUnit::SendBuffer(const void*, int32_t) { return kSendNoTransport; }

int32_t TnpBaseUnit::SendDatagramm(const Value& SAData, int32_t DataType, Value* POutSAData,
                                   int64_t aPacketNumber) {
    const bool wantAnswer = POutSAData != nullptr;
    int64_t packetNumber = aPacketNumber;
    int32_t result = kSendException;
    try {
        if (packetNumber == 0) {
            packetNumber = FPacketNumber++;
            if (wantAnswer) packetNumber |= kAnswerRequestBit;
        }
        TSerializeStream stream;
        stream.WriteArray(SAData);
        const int64_t n = stream.Size();
        // Our own receivers refuse anything larger; sending it would only break the stream.
        if (n < 0 || n > kMaxDatagramPayload) throw Exception(u"Datagram too large");

        const std::vector<uint8_t> block =
            FrameDatagram({stream.Memory(), static_cast<size_t>(n)}, packetNumber, static_cast<uint8_t>(DataType & 0xFF));

        if (wantAnswer) FWaitAnswerList.AddWait(packetNumber);
        result = SendBuffer(block.data(), static_cast<int32_t>(block.size()));
        if (result == kSendOk && wantAnswer) result = WaitForAnswer(packetNumber, *POutSAData) ? kSendOk : kSendNoAnswer;
    } catch (...) {
        result = kSendException;
    }
    // Only this call's wait is dropped: a send nested inside a handler must not cancel the
    // wait of the send it interrupted.
    if (wantAnswer) FWaitAnswerList.Remove(packetNumber);
    return result;
}

bool TnpBaseUnit::WaitForAnswer(int64_t packetNumber, Value& answer) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + transport::kAnswerTimeout;
    for (;;) {
        if (FWaitAnswerList.GetAnswerData(packetNumber, answer)) return true;
        const auto now = clock::now();
        if (now >= deadline) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        PumpMessagesFor(static_cast<uint32_t>(left > 0 ? left : 1));
    }
}

// ---- TnpBaseUnit: receiving ----

namespace {

std::u16string FaultText(const std::optional<TFormatFault>& fault) {
    if (!fault) return u"the decoder refused it";
    switch (*fault) {
        case TFormatFault::UnknownTag: return u"unknown tag";
        case TFormatFault::Truncated: return u"the payload ends inside a value";
        case TFormatFault::InconsistentHeader: return u"array bounds do not fit the payload";
        case TFormatFault::TooDeep: return u"arrays nested too deep";
        case TFormatFault::NotConvertible: return u"a value without a text form";
        case TFormatFault::TooLarge: return u"too large";
    }
    return u"the decoder refused it";
}

// What the line says of a datagram that TakeNext dropped or a stream it found broken.
std::u16string DropText(const TReceivedDatagram& d) {
    const std::u16string lead = transport::LeadByteNote(d.Header);
    switch (d.Drop) {
        case TDropReason::NotAValue:
            return u"datagram dropped: container byte " + transport::HexByte(d.Header.ContainerData) +
                   u" is not a value" + lead;
        case TDropReason::Undecodable:
            return u"datagram dropped: payload does not decode: " + FaultText(d.Fault) + lead;
        case TDropReason::OverBudget:
            return u"datagram dropped: its decoded value is over the memory bound" + lead;
        case TDropReason::NoMemory:
            return u"datagram dropped: no memory to decode it" + lead;
        case TDropReason::SizeOutOfRange:
            return u"connection closed: datagram size " + IntToText(d.Header.DataSize) + u" out of range 0.." +
                   IntToText(kMaxDatagramPayload) + lead;
        case TDropReason::None:
        case TDropReason::NoReceiver:
            break;
    }
    return {};
}

}  // namespace

void TnpBaseUnit::LogClient(uint64_t connection, std::u16string_view what) const noexcept {
    transport::LogClientAnomaly(FSlots->Of(connection), what);
}

void TnpBaseUnit::ReportDropped(std::u16string_view why) noexcept {
    try {
        const std::u16string what = u"datagram dropped: " + std::u16string(why);
        if (FDelivering) {
            FDropReported = true;
            LogClient(*FDelivering, what);
        } else {
            transport::LogPipeAnomaly(what);
        }
    } catch (...) {
    }
}

void TnpBaseUnit::SetOnData(TOnData handler) {
    FOnData = std::make_shared<const TOnData>(std::move(handler));
}

void TnpBaseUnit::Deliver(uint64_t connection, TReceivedDatagram& d, const bool& alive) noexcept {
    // A handler may pump messages and so deliver other datagrams inside this call.
    const std::optional<uint64_t> outerConnection = std::exchange(FDelivering, connection);
    const bool outerReported = std::exchange(FDropReported, false);
    std::u16string failure;
    try {
        FWaitAnswerList.AddAnswerData(d.PacketNumber, d.SAData);
        std::shared_ptr<const TOnData> handler = FOnData;  // survives SetOnData from inside the call
        if (handler && *handler) (*handler)(std::move(d.SAData), d.DataType, d.PacketNumber);
    } catch (const Exception& e) {
        // The handler's failure loses this datagram only; the ones behind it are delivered.
        failure = e.Message();
    } catch (const std::bad_alloc&) {
        failure = u"no memory";
    } catch (...) {
        failure = u"unknown failure";
    }
    if (!alive) return;  // the handler destroyed this unit
    if (!failure.empty() && !FDropReported) LogClient(connection, u"datagram dropped: handler failed: " + failure);
    FDelivering = outerConnection;
    FDropReported = outerReported;
}

void TnpBaseUnit::ReclaimStalled() {
    const auto since = FAssembler.Budget().WaitingSince();
    if (!since) return;
    for (uint64_t c : FAssembler.ReclaimStalled(TConnectionAssembler::TClock::now(), *since, FStallTimeout)) {
        if (FCurrent == c) FCurrent.reset();
        LogClient(c, u"connection closed: stalled for " + IntToText(FStallTimeout.count()) +
                         u" ms inside a datagram while others waited for memory");
        OnConnectionBroken(c);
    }
}

void TnpBaseUnit::WMDataAvailable() noexcept {
    const std::shared_ptr<bool> alive = FAlive;
    try {
        ReclaimStalled();
        size_t taken = 0;
        while (!FPaused) {
            if (FCurrent) {
                const uint64_t c = *FCurrent;
                TReceivedDatagram d;
                switch (FAssembler.TakeNext(c, d, HasOnData())) {
                    case TConnectionAssembler::TTake::Datagram:
                        Deliver(c, d, *alive);
                        if (!*alive) return;  // the handler destroyed this unit
                        break;
                    case TConnectionAssembler::TTake::Dropped:
                        if (d.Drop != TDropReason::NoReceiver) LogClient(c, DropText(d));
                        break;
                    case TConnectionAssembler::TTake::NeedMore:
                        if (FCurrent == c) FCurrent.reset();
                        break;
                    case TConnectionAssembler::TTake::Broken:
                        if (FCurrent == c) FCurrent.reset();
                        LogClient(c, DropText(d));
                        OnConnectionBroken(c);
                        break;
                }
                continue;
            }
            // Readers may refill the hand-off as fast as it drains: give the host's own
            // messages a turn and continue in a fresh dispatch. Only when no wake-up at all can
            // be arranged does this one go on: yielding then would strand the rest.
            if (taken >= transport::kDispatchByteQuota && RequestWake()) return;
            THandoffChunk chunk;
            if (!FHandoff->TryPop(chunk)) return;
            const size_t arrived = chunk.Bytes.size();
            taken += arrived;
            if (chunk.Kind == THandoffChunk::TKind::Closed) {
                FAssembler.Close(chunk.Connection);
                FSlots->Forget(chunk.Connection);  // its last chunk: no line names it after this
                continue;
            }
            bool appended;
            try {
                appended = FAssembler.Append(chunk.Connection, std::move(chunk.Bytes), std::move(chunk.Charge));
            } catch (...) {
                LogClient(chunk.Connection, u"connection closed: no memory for its bytes");
                BreakConnection(chunk.Connection);  // no memory for these bytes: a hole in its stream
                continue;
            }
            if (!appended) {
                LogClient(chunk.Connection, u"connection closed: over its byte bound (" +
                                                UIntToText(arrived) + u" bytes arrived, shared " +
                                                UIntToText(FAssembler.SharedBytesInUse()) + u" of " +
                                                UIntToText(FAssembler.SharedBytesLimit()) + u" bytes in use)");
                OnConnectionBroken(chunk.Connection);  // over the reassembly budget
                continue;
            }
            FCurrent = chunk.Connection;
        }
    } catch (...) {
        // The chunks not taken stay queued; the batch is still claimed, so no reader posts for
        // them: this dispatch must arrange the next one itself.
        if (*alive) RequestWake();
    }
}

bool TnpBaseUnit::RequestWake() noexcept {
    try {
        if (FHandoff->PostWake()) return true;
        if (FWakeTimerArmed || StartWakeTimer()) {
            FWakeTimerArmed = true;
            return true;
        }
    } catch (...) {
    }
    FHandoff->ReleaseWakeClaim();
    return false;
}

void TnpBaseUnit::WakeTimerTick() noexcept {
    StopWakeTimer();
    FWakeTimerArmed = false;
    WMDataAvailable();
}

void TnpBaseUnit::BreakConnection(uint64_t connection) noexcept {
    // First the server refuses the reader's later pushes, then what it queued before goes: after
    // both, none of this connection's bytes can reach the reassembly again but its closed marker.
    try {
        OnConnectionBroken(connection);
    } catch (...) {
    }
    FHandoff->DropData(connection);
    if (FCurrent == connection) FCurrent.reset();
    try {
        FAssembler.Break(connection);
    } catch (...) {
        // Its bytes are gone already; without the mark, a reader that was not refused could
        // still add some, which the framing then rejects or the closed marker clears.
    }
}

void TnpBaseUnit::ResumeDelivery() {
    if (!FPaused) return;
    FPaused = false;
    RequestWake();
}

void TnpBaseUnit::TimerTick() noexcept {
    try {
        if (FOnTick) {
            auto tick = FOnTick;  // the tick may stop or replace the timer
            tick();
        }
    } catch (...) {
    }
}

}  // namespace veltrane
