#pragma once
// The datagram layer: framing, per-connection reassembly, decoding, hand-off to the thread
// that owns the unit's window, and answer matching for SendDatagramm.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Value.h"
#include "transport/ConnectionAssembler.h"
#include "transport/DatagramHeader.h"
#include "transport/HandoffQueue.h"
#include "transport/TransportLog.h"

namespace veltrane {

// The received-data handler. SAData is the handler's to take (its texts can be moved out) and
// is gone after the call; a handler that takes it by const reference copies what it keeps.
using TOnData = std::function<void(Value&& SAData, int32_t DataType, int64_t PacketNumber)>;

// The window message that wakes the owning thread to drain the hand-off (WM_USER + 1).
inline constexpr uint32_t WM_DATA_AVAILABLE = 0x401;

// Session number used in the pipe name when the real one cannot be had.
inline constexpr uint32_t kUnknownSessionId = 9999;

// "\\.\PIPE\VeltraneAxNative" followed by the session number's digits.
std::u16string BuildPipeName(uint32_t sessionId);
// The calling process's terminal-services session, or kUnknownSessionId.
uint32_t CurrentSessionId();
// The unit-level pipe name (rebuilt by every TnpBaseUnit constructor). Safe from any thread.
std::u16string PipeName();
void RebuildPipeName();
// Unregisters the window class of the units' windows (registered once, when the first unit is
// made); called when the library unloads, after every unit is gone.
void ReleaseUnitWindowClass();

struct TWaitAnswerItem {
    int64_t PacketNumber = 0;
    Value SADataAnswer;
    bool AnswerPresent = false;
};

// Outstanding answer waits, in insertion order, at most one per packet number.
class TWaitAnswerList {
public:
    void AddWait(int64_t aPacketNumber);
    void AddAnswerData(int64_t aPacketNumber, const Value& SAData);
    bool GetAnswerData(int64_t aPacketNumber, Value& SADataAnswer);
    void Remove(int64_t aPacketNumber);
    TWaitAnswerItem& GetItem(int32_t Index);  // 0-based; throws Exception when out of range
    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    void Clear() { items_.clear(); }

private:
    std::vector<TWaitAnswerItem> items_;
};

// Sending results of SendDatagramm.
inline constexpr int32_t kSendOk = 0;
inline constexpr int32_t kSendNoTransport = -1;
inline constexpr int32_t kSendException = -2;
inline constexpr int32_t kSendNoAnswer = -3;

class TnpBaseUnit {
public:
    // Creates the unit's window on the calling thread, which then owns the unit: every
    // operation below but Handoff() runs on that thread.
    TnpBaseUnit();
    virtual ~TnpBaseUnit();
    TnpBaseUnit(const TnpBaseUnit&) = delete;
    TnpBaseUnit& operator=(const TnpBaseUnit&) = delete;

    // Sends SAData as one datagram. POutSAData null: no answer wanted; aPacketNumber 0: a
    // number is allocated. 0 sent (and answered), -1 no transport, -2 exception, -3 no answer
    // in time, other: SendBuffer's own failure code. Never throws.
    int32_t SendDatagramm(const Value& SAData, int32_t DataType, Value* POutSAData, int64_t aPacketNumber);
    // Writes one whole datagram to the transport; 0 means success. This layer has none: -1.
    virtual int32_t SendBuffer(const void* Buffer, int32_t BufferSize);

    void SetOnData(TOnData handler);
    bool HasOnData() const { return FOnData && *FOnData; }

    // What message 0x401 runs: delivers every datagram that is complete, in order, until the
    // hand-off is empty or delivery is paused. Never throws.
    void WMDataAvailable() noexcept;

    // What the wake-up timer runs: armed when the host's thread could not post its own wake-up
    // (after the dispatch quota, or when delivery resumes), it drains as a data message would.
    void WakeTimerTick() noexcept;
    bool WakeTimerArmed() const { return FWakeTimerArmed; }

    // Backpressure. PauseDelivery (also from inside OnData) stops delivery after the current
    // datagram; the rest stays buffered in order and readers wait once the hand-off budget is
    // used up. ResumeDelivery continues in a fresh dispatch, already reassembled datagrams first.
    void PauseDelivery() { FPaused = true; }
    void ResumeDelivery();
    bool DeliveryPaused() const { return FPaused; }

    // One timer on the unit's window: onTick runs on the owning thread every ms milliseconds.
    void StartTimer(uint32_t ms, std::function<void()> onTick);
    void StopTimer();
    bool TimerActive() const { return static_cast<bool>(FOnTick); }
    void TimerTick() noexcept;  // what WM_TIMER runs

    // Reader threads hand their bytes over here; safe from any thread.
    THandoffQueue& Handoff() { return *FHandoff; }
    const std::shared_ptr<THandoffQueue>& HandoffPtr() const { return FHandoff; }

    // The handler of the datagram being delivered drops it: logs why, naming its client's slot.
    // A handler that throws afterwards is not logged again.
    void ReportDropped(std::u16string_view why) noexcept;
    // The slots of this unit's connections, named by the server's threads; safe from any thread.
    TConnectionSlots& ConnectionSlots() const { return *FSlots; }
    const std::shared_ptr<TConnectionSlots>& SlotsPtr() const { return FSlots; }

    TWaitAnswerList& WaitAnswerList() { return FWaitAnswerList; }
    // What reassembly holds, for tests and checks of the memory bounds.
    const TConnectionAssembler& Assembler() const { return FAssembler; }
    // The byte budget of everything this unit's clients make the process hold; safe from any thread.
    TMemoryBudget& Budget() const { return FAssembler.Budget(); }
    const std::shared_ptr<TMemoryBudget>& BudgetPtr() const { return FAssembler.BudgetPtr(); }
    // The stall policy's time (kStallTimeout); shorter in tests.
    void SetStallTimeout(std::chrono::milliseconds timeout) { FStallTimeout = timeout; }
    int64_t NextPacketNumber() const { return FPacketNumber; }
    void* WindowHandle() const;  // the HWND on Windows

protected:
    // A connection sent a header that cannot be framed, or more than the reassembly budget
    // leaves it; its buffered bytes are already gone.
    // The server closes the connection; the layer itself has nobody to tell.
    virtual void OnConnectionBroken(uint64_t connection) {}

private:
    struct TWindow;  // platform part: the message-only window, or its stand-in elsewhere

    // alive: the caller's hold on FAlive, false once a handler has destroyed the unit.
    void Deliver(uint64_t connection, TReceivedDatagram& d, const bool& alive) noexcept;
    // The diagnostic line of a connection's anomaly: "pipe P, slot N: what".
    void LogClient(uint64_t connection, std::u16string_view what) const noexcept;
    // Sees to it that the host's thread drains again soon: a posted wake-up, else the wake-up
    // timer. False when neither could be had; the next reader's push then posts again.
    bool RequestWake() noexcept;
    // The connection's bytes could not be taken, so its stream has a hole: the server closes it,
    // its queued and buffered bytes are dropped, and its later bytes are ignored.
    void BreakConnection(uint64_t connection) noexcept;
    // Platform: the window's wake-up timer (one interval of transport::kWakeRetryFirst).
    bool StartWakeTimer() noexcept;
    void StopWakeTimer() noexcept;
    // Applies the stall policy while readers wait for room in the budget.
    void ReclaimStalled();
    // Waits, keeping the thread's messages flowing, until the answer is recorded or the answer
    // time-out has passed.
    bool WaitForAnswer(int64_t packetNumber, Value& answer);
    // Platform: sleeps until a message arrives or the time is up, then dispatches what is queued.
    void PumpMessagesFor(uint32_t ms);

    int64_t FPacketNumber = 0;
    std::shared_ptr<const TOnData> FOnData;  // shared, so a handler may replace itself while it runs
    TWaitAnswerList FWaitAnswerList;
    std::shared_ptr<THandoffQueue> FHandoff;
    TConnectionAssembler FAssembler;
    std::optional<uint64_t> FCurrent;  // connection whose complete datagrams are being delivered
    std::optional<uint64_t> FDelivering;  // connection whose datagram the handler has now
    bool FDropReported = false;           // the handler has said why it drops that datagram
    std::shared_ptr<TConnectionSlots> FSlots = std::make_shared<TConnectionSlots>();
    bool FPaused = false;
    bool FWakeTimerArmed = false;
    std::chrono::milliseconds FStallTimeout = transport::kStallTimeout;
    // False once the destructor has begun: a handler may destroy the unit (a host that ends the
    // component from inside its event), and the delivery loop must not touch it afterwards.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
    std::function<void()> FOnTick;
    std::unique_ptr<TWindow> FWindow;
};

}  // namespace veltrane
