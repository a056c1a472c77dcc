// The Windows part of the pipe server: pipe instances, the listener/serving threads
// (ServerProc, ClientReadProc) and writes to clients.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/Exceptions.h"
#include "base/WideString.h"
#include "base/WinHandles_win.h"
#include "transport/FaultInjection.h"
#include "transport/TransportLimits.h"
#include "transport/TransportLog.h"
#include "transport/npServerUnit.h"

namespace veltrane {

using win::TUniqueFile;
using win::TUniqueHandle;
using win::TUniqueLocal;

namespace {

// Pipe instances this process has open on the pipe name, over all its servers (a destroyed
// server's instances included until they are closed). Every instance is opened and closed
// under InstancesMutex, so at any moment under it the count is exact: that is what tells our
// own instances from another process's when the system counts them together.
std::mutex& InstancesMutex() {
    // Never destroyed: a thread stuck past its server's end (the module is then kept loaded)
    // may still close its instance while the process exits.
    static std::mutex* m = new std::mutex;
    return *m;
}
DWORD openInstances = 0;  // guarded by InstancesMutex

// One pipe instance of this process: a TUniqueFile that keeps openInstances right.
class TPipeInstance {
public:
    TPipeInstance() noexcept = default;
    TPipeInstance(TPipeInstance&&) noexcept = default;
    TPipeInstance& operator=(TPipeInstance&& o) noexcept {
        if (this != &o) {
            reset();
            file_ = std::move(o.file_);
        }
        return *this;
    }
    ~TPipeInstance() { reset(); }

    // Creates an instance with these arguments and counts it, in one step; error gets the
    // system's error when it fails. With claim, an instance made while this process has none
    // is made as the name's first instance, and *claim says whether it was.
    static TPipeInstance Create(const std::u16string& name, DWORD openMode, DWORD pipeMode, SECURITY_ATTRIBUTES* sa,
                                DWORD& error, bool* claim) {
        std::lock_guard g(InstancesMutex());
        if (claim) {
            *claim = openInstances == 0;
            if (*claim) openMode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
        }
        TPipeInstance p;
        p.file_.reset(CreateNamedPipeW(reinterpret_cast<LPCWSTR>(name.c_str()), openMode, pipeMode,
                                       TnpServerClients::MaxCount(), transport::kPipeBufferSize,
                                       transport::kPipeBufferSize, 0, sa));
        error = p.file_ ? 0 : GetLastError();
        if (p.file_) ++openInstances;
        return p;
    }

    HANDLE get() const noexcept { return file_.get(); }
    explicit operator bool() const noexcept { return static_cast<bool>(file_); }
    void reset() noexcept {
        if (!file_) return;
        std::lock_guard g(InstancesMutex());
        file_.reset();
        --openInstances;
    }

private:
    TUniqueFile file_;
};

// Pipe instance arguments.
constexpr DWORD kPipeOpenMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;                    // 0x40000003
constexpr DWORD kPipeMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT             // 6
                            | PIPE_REJECT_REMOTE_CLIENTS;                                    // local clients only
constexpr DWORD kSecurityDescriptorSize = 40;
constexpr DWORD kSecurityDescriptorRevision = 1;

DWORD ToWaitMs(std::chrono::milliseconds ms) { return static_cast<DWORD>(std::max<int64_t>(0, ms.count())); }

// " (system error N)", or nothing for 0.
std::u16string SystemErrorNote(DWORD error) {
    return error ? u" (system error " + UIntToText(error) + u")" : std::u16string();
}

// A listener could not do its part and tries again after its back-off.
void LogListenerRetry(std::u16string_view why, DWORD error = 0) noexcept {
    try {
        transport::LogPipeAnomaly(u"listener retries: " + std::u16string(why) + SystemErrorNote(error));
    } catch (...) {
    }
}

// Cancels the I/O of this overlapped record and waits until it has completed, so that its
// buffer and record may be freed.
void CancelAndComplete(HANDLE file, OVERLAPPED& ov) {
    CancelIoEx(file, &ov);
    DWORD n = 0;
    GetOverlappedResult(file, &ov, &n, TRUE);
}

// One connected client: its instance, its events and overlapped records. Owned by its serving
// thread; the table writes through it while the slot is live.
class TClientConnection final : public IClientWriter {
public:
    TClientConnection(TPipeInstance pipe, uint64_t id)
        : Pipe(std::move(pipe)), Id(id), ReadEvent(win::MakeEvent(true)), WriteEvent(win::MakeEvent(true)),
          AbortEvent(win::MakeEvent(true)) {}

    ~TClientConnection() override {
        if (writePending_) CancelAndComplete(Pipe.get(), writeOv_);
    }

    bool Valid() const { return Pipe && ReadEvent && WriteEvent && AbortEvent; }

    bool StartWrite(const void* data, int32_t size) override {
        writeOv_ = OVERLAPPED{};
        writeOv_.hEvent = WriteEvent.get();
        ResetEvent(WriteEvent.get());
        writePending_ = false;
        if (WriteFile(Pipe.get(), data, static_cast<DWORD>(size), nullptr, &writeOv_)) return true;
        const DWORD err = GetLastError();
        if (err == ERROR_IO_PENDING) {
            writePending_ = true;
            return true;
        }
        return false;  // ERROR_NO_DATA (closing), ERROR_BROKEN_PIPE, ...
    }

    bool FinishWrite(std::chrono::steady_clock::time_point deadline) override {
        if (!writePending_) return true;
        writePending_ = false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        DWORD n = 0;
        if (WaitForSingleObject(WriteEvent.get(), ToWaitMs(left)) == WAIT_OBJECT_0)
            return GetOverlappedResult(Pipe.get(), &writeOv_, &n, FALSE) != 0;
        CancelAndComplete(Pipe.get(), writeOv_);  // a client that does not read
        return false;
    }

    TPipeInstance Pipe;
    const uint64_t Id;
    int32_t Slot = 0;  // once registered, for the diagnostic lines
    TUniqueHandle ReadEvent;
    TUniqueHandle WriteEvent;
    TUniqueHandle AbortEvent;            // set by the owning thread when the stream is broken
    std::atomic<bool> Aborted{false};    // the same, for a reader waiting in the hand-off

private:
    OVERLAPPED writeOv_{};
    bool writePending_ = false;
};

}  // namespace

struct TnpServerUnit::TServerState {
    TUniqueHandle StopEvent = win::MakeEvent(true);   // fresh per server: a new server starts clear
    TUniqueHandle SlotFreed = win::MakeEvent(false);  // wakes a listener waiting for a slot
    HWND Wnd = nullptr;
    std::u16string PipeName;
    TnpServerClients Clients;
    std::shared_ptr<THandoffQueue> Handoff;
    std::shared_ptr<TMemoryBudget> Budget;
    std::shared_ptr<TConnectionSlots> Slots;
    std::atomic<uint64_t> NextConnection{1};
    std::atomic<bool> ToldNoDescriptorMemory{false};  // the message box is shown once per server

    std::mutex ConnMutex;  // connections by id, so the owning thread can close a broken one
    std::unordered_map<uint64_t, TClientConnection*> Connections;

    // The threads of this server. A thread marks its record ended as its last act; the
    // server's destructor waits for that, with a bound, and joins them.
    struct TThreadRecord {
        TUniqueHandle Thread;
        bool Ended = false;
    };
    std::mutex ThreadsMutex;
    std::condition_variable ThreadsCv;
    std::list<TThreadRecord> Threads;
    bool Closing = false;  // no thread starts once the destructor waits

    // Set together with StopEvent. Readers look at this flag between reads: a kernel wait per
    // read would cost a system call (a wineserver round trip under wine) on every message.
    std::atomic<bool> StopRequested{false};

    bool Stopped() const { return StopRequested.load(std::memory_order_acquire); }
    // Sleeps until a slot frees, the server stops, or the retry delay has passed.
    void WaitForSlot() const {
        HANDLE hs[2] = {StopEvent.get(), SlotFreed.get()};
        WaitForMultipleObjects(2, hs, FALSE, ToWaitMs(transport::kListenerRetryDelay));
    }
};

namespace {

using TState = TnpServerUnit::TServerState;

void ServerProc(const std::shared_ptr<TState>& st, TPipeInstance first);

// Waits until an ended thread has returned (it has only its return left to run).
void Join(const TState::TThreadRecord& rec) { WaitForSingleObject(rec.Thread.get(), INFINITE); }

// What a new thread of this server starts with.
struct TThreadStart {
    std::shared_ptr<TState> St;
    TState::TThreadRecord* Record;
    TPipeInstance First;
};

DWORD WINAPI ServerThreadMain(void* param) {
    std::unique_ptr<TThreadStart> start(static_cast<TThreadStart*>(param));
    const std::shared_ptr<TState> st = std::move(start->St);
    TState::TThreadRecord* rec = start->Record;
    try {
        ServerProc(st, std::move(start->First));
    } catch (...) {
    }
    start.reset();
    std::lock_guard g(st->ThreadsMutex);
    rec->Ended = true;
    st->ThreadsCv.notify_all();
    return 0;
}

// Starts a thread of this server, handing it the instance it listens on first (if any); false
// when the server is being destroyed or no thread can be made. The thread gets a small stack
// reservation (kServerThreadStackReserve) instead of the executable's default.
// Starts a listener thread, which gets `first` (when not empty) as its first instance. When the
// thread cannot start, `first` stays with the caller for its next try.
bool StartServerThread(const std::shared_ptr<TState>& st, TPipeInstance&& first = {}) {
    std::lock_guard g(st->ThreadsMutex);
    if (st->Closing) return false;
    for (auto it = st->Threads.begin(); it != st->Threads.end();) {  // reap the ended ones
        if (it->Ended) {
            Join(*it);
            it = st->Threads.erase(it);
        } else {
            ++it;
        }
    }
    std::unique_ptr<TThreadStart> start;
    if (transport::FaultInjected(transport::TFaultPoint::ThreadStart)) return false;
    try {
        start.reset(new TThreadStart{st, nullptr, {}});
        start->Record = &st->Threads.emplace_back();
    } catch (...) {
        return false;
    }
    start->First = std::move(first);
    // The record is filled before the thread can mark it: marking needs ThreadsMutex, held here.
    HANDLE h = CreateThread(nullptr, transport::kServerThreadStackReserve, &ServerThreadMain, start.get(),
                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!h) {
        st->Threads.pop_back();
        first = std::move(start->First);
        return false;
    }
    start.release();  // the thread owns it now
    st->Threads.back().Thread.reset(h);
    return true;
}

// Bytes of the message being read that the pipe still holds, or 0 when it cannot tell.
size_t BytesLeftInMessage(HANDLE pipe) {
    DWORD left = 0;
    return PeekNamedPipe(pipe, nullptr, 0, nullptr, nullptr, &left) ? left : 0;
}

// Reads the client's messages and hands them over until the client goes, the stream is found
// broken, or the server stops. Answers the last error read.
//
// The read buffer is a block with room for kReadBufferCap, of which kReadPieceSize is committed.
// A message that does not fit makes it grow in place (up to kReadBufferCap) to the size the pipe
// reports for the whole message, so its rest comes in one more read and what was read stays where
// it is; the grown block then goes into the hand-off with the message (no copy), and the next
// message is read into a new small one. Longer messages are handed over in pieces of
// kReadBufferCap, which the reassembly joins.
DWORD ClientReadProc(TState& st, TClientConnection& c) {
    // Every buffer beyond the first kReadPieceSize, and every byte handed over, is charged to the
    // connection's account before it is taken; at the bound the reader waits, and the pipe holds
    // the client back.
    const TAccountPtr account = st.Budget->Open();
    auto charge = [&](size_t n, TBudgetCharge& into) { return st.Budget->Charge(account, n, into, &c.Aborted); };
    TByteBlock buffer;
    TBudgetCharge grown;                              // the buffer's capacity while it is grown, else nothing
    size_t filled = 0;                                // bytes of the current message in buffer
    size_t nextSize = transport::kReadPieceSize;      // the buffer's size when it is made again
    HANDLE waits[3] = {c.ReadEvent.get(), st.StopEvent.get(), c.AbortEvent.get()};
    DWORD lastError = 0;
    for (;;) {
        if (st.Stopped() || c.Aborted.load()) break;
        if (buffer.room() == 0) {  // the last one left with its message
            if (nextSize > transport::kReadPieceSize &&
                !charge(TByteBlock::CapacityFor(transport::kReadBufferCap, nextSize), grown))
                break;
            transport::MaybeFailAllocation(transport::TFaultPoint::ReadBuffer);
            buffer = TByteBlock(transport::kReadBufferCap, nextSize);
            buffer.TouchPages(0);
        }
        OVERLAPPED ov{};
        ov.hEvent = c.ReadEvent.get();  // ReadFile resets it as the read begins
        BOOL ok = ReadFile(c.Pipe.get(), buffer.data() + filled, static_cast<DWORD>(buffer.size() - filled), nullptr,
                           &ov);
        DWORD err = ok ? 0 : GetLastError();
        if (!ok && err == ERROR_IO_PENDING) {
            const DWORD w = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
            if (w != WAIT_OBJECT_0) {  // stop, broken stream, or a failed wait
                CancelAndComplete(c.Pipe.get(), ov);
                break;
            }
        } else if (!ok && err != ERROR_MORE_DATA) {
            lastError = err;  // ERROR_BROKEN_PIPE: the client has gone; anything else ends it too
            break;
        }
        DWORD n = 0;
        ok = GetOverlappedResult(c.Pipe.get(), &ov, &n, FALSE);
        err = ok ? 0 : GetLastError();
        if (!ok && err != ERROR_MORE_DATA) {
            lastError = err;
            break;
        }
        const bool more = !ok;  // ERROR_MORE_DATA: the buffer is full and the message goes on
        if (n == 0 && filled == 0) {
            if (!more) break;  // an empty message ends the client, as a closed pipe does
            continue;
        }
        filled += n;
        if (more) {
            const size_t left = BytesLeftInMessage(c.Pipe.get());
            if (buffer.size() < transport::kReadBufferCap) {
                // Room for the whole rest (a guess when the pipe cannot tell), within the cap. A
                // grown buffer is charged whole (the small one it replaces goes); a buffer grown
                // again, by what it adds.
                const size_t rest = left ? left : std::max(filled, transport::kReadPieceSize);
                const size_t size = std::min(transport::kReadBufferCap, filled + rest);
                if (!charge(buffer.CapacityFor(size) - grown.Bytes(), grown)) break;
                transport::MaybeFailAllocation(transport::TFaultPoint::ReadBuffer);
                buffer.resize(size);  // in place: what was read is not copied
                buffer.TouchPages(filled);
                continue;
            }
            // Full at the cap: this piece goes now, the rest follows in buffers of its size.
            nextSize = std::clamp(left ? left : transport::kReadBufferCap, transport::kReadPieceSize,
                                  transport::kReadBufferCap);
        } else {
            nextSize = transport::kReadPieceSize;
        }
        // Waits while the hand-off is full: the pipe then holds the client back.
        bool handed;
        if (grown.Bytes() > 0) {
            buffer.resize(filled);
            buffer.Trim();  // a guess beyond the message gives its pages back, and so does its charge
            grown.Release(grown.Bytes() - std::min(grown.Bytes(), buffer.capacity()));
            handed = st.Handoff->PushData(c.Id, std::move(buffer), std::move(grown), &c.Aborted);
            buffer.reset();  // moved from (or refused); made again at nextSize
            grown.Reset();
        } else {
            TBudgetCharge paid;
            if (!charge(filled, paid)) break;
            transport::MaybeFailAllocation(transport::TFaultPoint::HandoffCopy);
            handed = st.Handoff->PushData(c.Id, TByteBlock::CopyOf(buffer.data(), filled), std::move(paid),
                                          &c.Aborted);
        }
        filled = 0;
        if (!handed) break;
    }
    // A client that goes, or a stop, ends the loop as it should; any other read failure closes
    // the client's connection unasked.
    const bool expected = lastError == 0 || lastError == ERROR_BROKEN_PIPE || lastError == ERROR_PIPE_NOT_CONNECTED ||
                          lastError == ERROR_NO_DATA || lastError == ERROR_OPERATION_ABORTED;
    if (!expected && !st.Stopped())
        transport::LogClientAnomaly(c.Slot, u"connection closed: read failed" + SystemErrorNote(lastError));
    return lastError;
}

// Pauses a listener between attempts that failed: from kListenerBackoffFirst, doubling up to
// kListenerBackoffMax, cut short by the stop.
class TBackoff {
public:
    // False when the server has stopped.
    bool Wait(const TState& st) {
        const DWORD ms = ToWaitMs(pause_);
        pause_ = std::min(2 * pause_, std::chrono::milliseconds(transport::kListenerBackoffMax));
        if (WaitForSingleObject(st.StopEvent.get(), ms) == WAIT_FAILED) Sleep(ms);
        return !st.Stopped();
    }
    void Reset() { pause_ = transport::kListenerBackoffFirst; }

private:
    std::chrono::milliseconds pause_ = transport::kListenerBackoffFirst;
};

// Everything that makes an accepted client known to the server: its closed marker (made first,
// so that queueing it at the end takes no memory), its slot, its entry in the connections map.
// The destructor undoes them on every path out of the serving thread, returns and exceptions
// alike: writes to the client stop first, its entry goes, its closed marker is queued, the
// client is disconnected, and the slot is given back last.
class TClientRegistration {
public:
    TClientRegistration(TState& st, TClientConnection& c) : st_(st), c_(c) {
        closed_ = THandoffQueue::MakeClosedMarker(c.Id);
        {
            std::lock_guard g(ServerLock(TServerLockUser::ClientNextIndex));
            index_ = st.Clients.AddNew(&c);
        }
        if (index_ < 0) return;  // another chain took the last slot between our check and now
        c.Slot = index_;
        st.Slots->Name(c.Id, index_);  // forgotten when the host's thread takes the closed marker
        try {
            transport::MaybeFailAllocation(transport::TFaultPoint::ConnectionsInsert);
            std::lock_guard g(st.ConnMutex);
            st.Connections.emplace(c.Id, &c);
            inMap_ = true;
        } catch (...) {
            Undo();
            throw;
        }
    }
    ~TClientRegistration() { Undo(); }
    TClientRegistration(const TClientRegistration&) = delete;
    TClientRegistration& operator=(const TClientRegistration&) = delete;

    bool Registered() const { return index_ >= 0; }

private:
    void Undo() noexcept {
        if (index_ < 0) return;
        try {
            std::lock_guard g(ServerLock(TServerLockUser::ClientDie));
            st_.Clients.Die(index_);  // no write uses the connection after this
        } catch (...) {
        }
        if (inMap_) {
            try {
                std::lock_guard g(st_.ConnMutex);
                st_.Connections.erase(c_.Id);
            } catch (...) {
            }
            inMap_ = false;
        }
        st_.Handoff->PushClosed(std::move(closed_));
        DisconnectNamedPipe(c_.Pipe.get());
        c_.Pipe.reset();
        try {
            std::lock_guard g(ServerLock(TServerLockUser::ClientDie));
            st_.Clients.Release(index_);
        } catch (...) {
        }
        index_ = -1;
        SetEvent(st_.SlotFreed.get());
    }

    TState& st_;
    TClientConnection& c_;
    THandoffQueue::TClosedMarker closed_;
    int32_t index_ = -1;
    bool inMap_ = false;
};

// What became of one turn of a listener.
enum class TListen {
    HandedOn,  // it accepted a client and started its successor: it serves that client and ends
    Again,     // listen again at once (or after waiting for a slot, which it did)
    Failed,    // something it needs could not be had: listen again after the back-off
    Stopped,   // the server stops
};

TPipeInstance MakeInstance(TState& st, bool spare, TListen& then);

// Serves one accepted client on this thread: starts the successor listener, registers the
// client, reads until the end; the registration gives everything back with the slot last.
TListen ServeClient(const std::shared_ptr<TState>& st, TPipeInstance pipe) {
    TClientConnection c(std::move(pipe), st->NextConnection.fetch_add(1));
    if (!c.Valid()) {
        LogListenerRetry(u"no events for an accepted client, which is let go", GetLastError());
        DisconnectNamedPipe(c.Pipe.get());
        return TListen::Failed;
    }
    // The successor first: nothing before it may fail, or the chain would end with this client.
    // Its data waits in the pipe meanwhile. The successor's instance is made here, before the
    // successor runs, so the name never lapses between this client's instance and the next: a
    // client that comes meanwhile finds the pipe busy and waits, instead of finding no server.
    // Without one (no slot free, or it failed) the successor makes its own.
    TPipeInstance spare;
    try {
        TListen unused;
        spare = MakeInstance(*st, true, unused);
    } catch (...) {
    }
    TBackoff backoff;
    for (;;) {
        SetLastError(0);  // what a failed thread start leaves, and nothing older
        if (StartServerThread(st, std::move(spare))) break;
        if (!st->Stopped()) LogListenerRetry(u"no thread for the next listener", GetLastError());
        if (!backoff.Wait(*st)) {
            DisconnectNamedPipe(c.Pipe.get());
            return TListen::Stopped;
        }
    }
    try {
        TClientRegistration registration(*st, c);
        if (registration.Registered()) {
            ClientReadProc(*st, c);
        } else {
            transport::LogPipeAnomaly(u"a client was let go: every slot is taken");
            DisconnectNamedPipe(c.Pipe.get());
        }
    } catch (...) {
        // No memory for this client's buffer, chunk or entry: only this client is lost, and the
        // registration has undone itself (its slot is free, its connection closed).
        transport::LogClientAnomaly(c.Slot, u"connection closed: no memory for its buffers");
    }
    return TListen::HandedOn;
}

// Why an instance could not be made.
enum class TInstanceFailure { None, NoDescriptorMemory, Descriptor, Instance };

// One pipe instance on the server's name, open to any local account in any session. Not
// inheritable: a program the host starts with inheritance would otherwise keep the instance,
// and so the name, alive after the server has closed it. For claim see TPipeInstance::Create;
// error gets the system's error when the instance cannot be made.
TPipeInstance CreateInstance(const TState& st, TInstanceFailure& failure, bool* claim = nullptr,
                             DWORD* error = nullptr) {
    failure = TInstanceFailure::None;
    if (claim) *claim = false;
    TUniqueLocal sd(LocalAlloc(LMEM_ZEROINIT, kSecurityDescriptorSize));
    if (!sd) {
        failure = TInstanceFailure::NoDescriptorMemory;
        return {};
    }
    // A present but null access list: any local account, in any session, may connect.
    if (!InitializeSecurityDescriptor(sd.get(), kSecurityDescriptorRevision) ||
        !SetSecurityDescriptorDacl(sd.get(), TRUE, nullptr, FALSE)) {
        failure = TInstanceFailure::Descriptor;
        return {};
    }
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), sd.get(), FALSE};
    DWORD err = 0;
    TPipeInstance pipe = TPipeInstance::Create(st.PipeName, kPipeOpenMode, kPipeMode, &sa, err, claim);
    if (!pipe) failure = TInstanceFailure::Instance;
    if (error) *error = err;
    return pipe;
}

// Whether another process serves the name besides this one, seen from an instance of ours. The
// system counts every server's instances of the name together; ours are openInstances.
bool ServedByAnotherProcess(const TPipeInstance& ours) {
    std::lock_guard g(InstancesMutex());
    DWORD instances = 0;
    if (!GetNamedPipeHandleState(ours.get(), nullptr, &instances, nullptr, nullptr, nullptr, 0)) return false;
    return instances > openInstances;
}

// Makes a listener's instance when a slot is free. Empty when it cannot; then says how the
// listener goes on: Again when no slot or no instance is free (after waiting for one), Failed
// when the security descriptor could not be had (after the back-off). A spare, made for the next
// listener by the one that accepted a client, neither waits nor shows the message box: the next
// listener, when it has to make its own, does both.
TPipeInstance MakeInstance(TState& st, bool spare, TListen& then) {
    then = TListen::Again;
    int32_t free;
    {
        std::lock_guard g(ServerLock(TServerLockUser::ClientNextIndex));
        free = st.Clients.NextIndex();
    }
    if (free < 0) {
        if (!spare) st.WaitForSlot();
        return {};
    }
    TInstanceFailure failure = TInstanceFailure::Descriptor;
    DWORD error = 0;
    TPipeInstance pipe;
    if (!transport::FaultInjected(transport::TFaultPoint::PipeInstance))
        pipe = CreateInstance(st, failure, nullptr, &error);
    if (failure == TInstanceFailure::NoDescriptorMemory) {
        LogListenerRetry(u"no memory for the security descriptor");
        if (!spare && !st.ToldNoDescriptorMemory.exchange(true))
            MessageBoxW(st.Wnd, L"Error allocation memory for SD", L"Debug: ServerProc()", MB_OK);
        then = TListen::Failed;
        return {};
    }
    if (failure == TInstanceFailure::Descriptor) {
        LogListenerRetry(u"the security descriptor could not be set up", error);
        then = TListen::Failed;
        return {};
    }
    if (!pipe) {  // ERROR_PIPE_BUSY: every instance is in use (a leaving client still holds one)
        if (error != ERROR_PIPE_BUSY) LogListenerRetry(u"no pipe instance", error);
        if (!spare) st.WaitForSlot();
    }
    return pipe;
}

// One turn of a listener: makes an instance (unless it was given one), waits for a client or
// the stop, and serves the client that came.
TListen Listen(const std::shared_ptr<TState>& st, TPipeInstance pipe) {
    if (!pipe) {
        TListen then;
        pipe = MakeInstance(*st, false, then);
        if (!pipe) return then;
    }

    TUniqueHandle connected = win::MakeEvent(true);
    if (!connected) {
        LogListenerRetry(u"no event to wait for a client", GetLastError());
        return TListen::Failed;
    }
    OVERLAPPED ov{};
    ov.hEvent = connected.get();
    bool isConnected = false;
    if (ConnectNamedPipe(pipe.get(), &ov)) {
        isConnected = true;
    } else {
        const DWORD err = GetLastError();
        if (err == ERROR_PIPE_CONNECTED) {  // connected between creation and this call
            isConnected = true;
        } else if (err == ERROR_NO_DATA) {
            // The client connected, wrote and closed before this call: what it wrote is
            // still in the pipe, so it is served like any other until the pipe is empty.
            isConnected = true;
        } else if (err == ERROR_IO_PENDING) {
            HANDLE hs[2] = {connected.get(), st->StopEvent.get()};
            const DWORD w = WaitForMultipleObjects(2, hs, FALSE, INFINITE);
            if (w != WAIT_OBJECT_0) {
                const DWORD error = w == WAIT_FAILED ? GetLastError() : 0;
                CancelAndComplete(pipe.get(), ov);  // stopped: the instance closes at once
                if (st->Stopped()) return TListen::Stopped;
                LogListenerRetry(u"waiting for a client failed", error);
                return TListen::Failed;
            }
            DWORD n = 0;
            isConnected = GetOverlappedResult(pipe.get(), &ov, &n, FALSE) != 0 || GetLastError() == ERROR_NO_DATA;
        } else {
            LogListenerRetry(u"connecting a client failed", err);  // try again with a fresh instance
        }
    }
    if (!isConnected) {
        DisconnectNamedPipe(pipe.get());
        return TListen::Again;
    }
    if (st->Stopped()) {
        DisconnectNamedPipe(pipe.get());
        return TListen::Stopped;
    }
    return ServeClient(st, std::move(pipe));
}

// The body of every listener thread. It listens until it has handed its place on to a
// successor or the server stops: no failure ends the chain, each is tried again after a
// bounded back-off.
void ServerProc(const std::shared_ptr<TState>& st, TPipeInstance first) {
    TBackoff backoff;
    while (!st->Stopped()) {
        TListen turn;
        try {
            turn = Listen(st, std::move(first));
        } catch (...) {
            turn = TListen::Failed;  // before a successor started: this thread still is the listener
            LogListenerRetry(u"no memory");
        }
        switch (turn) {
            case TListen::HandedOn:
            case TListen::Stopped:
                return;
            case TListen::Again:
                backoff.Reset();
                break;
            case TListen::Failed:
                if (!backoff.Wait(*st)) return;
                break;
        }
    }
}

}  // namespace

TnpServerUnit::TnpServerUnit() : state_(std::make_shared<TServerState>()) {
    TransportUnitInit();  // creates ServerLock when the library's entry has not
    if (!state_->StopEvent || !state_->SlotFreed) throw Exception(u"Cannot create the server's events");
    state_->Wnd = static_cast<HWND>(WindowHandle());
    state_->PipeName = PipeName();
    state_->Handoff = HandoffPtr();
    state_->Budget = BudgetPtr();
    state_->Slots = SlotsPtr();
    // A reader that waits for room wakes the host's thread, which applies the stall policy.
    state_->Budget->SetOnStarved([handoff = std::weak_ptr<THandoffQueue>(HandoffPtr())] {
        if (auto h = handoff.lock()) h->WakeOwner();
    });
}

TnpServerUnit::~TnpServerUnit() {
    Stop();
    std::unique_lock lk(state_->ThreadsMutex);
    state_->Closing = true;
    const bool ended = state_->ThreadsCv.wait_for(lk, transport::kThreadJoinBound, [&] {
        return std::all_of(state_->Threads.begin(), state_->Threads.end(), [](auto& r) { return r.Ended; });
    });
    if (ended) {
        std::list<TServerState::TThreadRecord> threads = std::move(state_->Threads);
        lk.unlock();
        for (auto& r : threads) Join(r);
    } else {
        // A thread is stuck in a call that should have returned: let it keep the state (it holds
        // a reference, and its record stays in the state's list) and keep this module loaded, so
        // it never runs code that was unloaded. Only the handles are closed.
        for (auto& r : state_->Threads) r.Thread.reset();
        lk.unlock();
        HMODULE self = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(&ServerProc), &self);
    }
}

void TnpServerUnit::Start() {
    // The first instance is made here, so the pipe exists when Start returns: a client that
    // connects right after "Release" finds it. When it cannot be made now, the listener tries.
    //
    // One process serves the name. When this process has no instance of it yet, the first is
    // created as the name's first instance, which the system refuses (access denied) while
    // another process has one; when all instances are taken, none is ours either. Where the flag
    // is not enforced (wine ignores it) the instance count tells: more instances than ours.
    TInstanceFailure failure;
    bool claimed = false;
    DWORD err = 0;
    TPipeInstance first = CreateInstance(*state_, failure, &claimed, &err);
    const bool taken = first ? ServedByAnotherProcess(first)
                             : claimed && (err == ERROR_ACCESS_DENIED || err == ERROR_PIPE_BUSY);
    if (taken) {
        first.reset();
        transport::LogPipeAnomaly(u"\"Release\" refused: another process serves this pipe");
        throw Exception(u"Канал с указанным именем уже обслуживает другой процесс. [" + state_->PipeName + u"]");
    }
    if (!StartServerThread(state_, std::move(first))) throw Exception(u"Cannot start the pipe server's thread");
}

void TnpServerUnit::Stop() {
    state_->StopRequested.store(true, std::memory_order_release);
    SetEvent(state_->StopEvent.get());
    state_->Handoff->Shutdown();
    state_->Budget->Shutdown();
    // Nothing to wait for here: the destructor waits (bounded) for the threads themselves.
}

int32_t TnpServerUnit::ClientsCount() {
    std::lock_guard g(ServerLock());
    return state_->Clients.LiveCount();
}

int32_t TnpServerUnit::SendBuffer(const void* Buffer, int32_t BufferSize) {
    return state_->Clients.SendBufferToAlive(Buffer, BufferSize);
}

TnpServerClients& TnpServerUnit::ServerClients() { return state_->Clients; }

void TnpServerUnit::OnConnectionBroken(uint64_t connection) {
    std::lock_guard g(state_->ConnMutex);
    auto it = state_->Connections.find(connection);
    if (it == state_->Connections.end()) return;  // it has ended already
    it->second->Aborted = true;
    SetEvent(it->second->AbortEvent.get());
    state_->Handoff->NotifyProducers();
    state_->Budget->NotifyWaiters();
}

}  // namespace veltrane
