// The baseline: the least a pipe server with the component's pipe arguments can do. One thread
// per client reads each message whole into its own 3 MiB buffer and posts a copy to a
// message-only window on the host's thread, which only counts. Nothing is decoded.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchCommon_win.h"
#include "base/WinHandles_win.h"

namespace veltrane::bench {
namespace {

// The name every client process is given on its command line, through Pipe(), and the name under
// which each listener creates its instance.
constexpr wchar_t kPipeName[] = L"\\\\.\\PIPE\\VeltraneBenchBaseline";
constexpr wchar_t kWindowClass[] = L"VeltraneBenchBaselineWindow";
// 3 MiB serves as the in and out quota of each instance and as each reader's buffer; a message
// longer than this makes the read fail with more data pending, and Serve then ends that client.
constexpr DWORD kBufferSize = 0x300000;  // pipe quotas and read buffer, as the component's pipe
// A listener's CreateNamedPipeW fails once this many instances exist, and that Listen returns
// without starting a successor, so the chain of listeners ends there.
constexpr DWORD kMaxInstances = 100;

// Cancels the pending overlapped operation, then waits for it to complete, so the kernel is done
// with the caller's OVERLAPPED and buffer before the caller returns and they go out of scope.
void CancelAndComplete(HANDLE file, OVERLAPPED& ov) {
    CancelIoEx(file, &ov);
    DWORD n = 0;
    GetOverlappedResult(file, &ov, &n, TRUE);
}

// Reader threads hand each message to the host's thread by PostMessage; the posted block belongs
// to the message until WndProc or Stop frees it, and counters_ is touched only on the host's
// thread.
class TBaselineServer final : public IServer {
public:
    TBaselineServer() {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &WndProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kWindowClass;
        RegisterClassExW(&wc);
    }
    ~TBaselineServer() override { Stop(); }

    const wchar_t* Name() const override { return L"baseline"; }
    std::wstring Pipe() const override { return kPipeName; }
    TCounters& Counters() override { return counters_; }

    // The message-only window belongs to the thread that calls Start, so only that thread's pump
    // dispatches its messages; it exists and carries this pointer before any listener runs,
    // because Serve posts to wnd_.
    void Start() override {
        stop_ = win::MakeEvent(true);
        wnd_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                               nullptr);
        SetWindowLongPtrW(wnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        StartListener();
    }

    // A null wnd_ means never started or already stopped, which also makes the destructor's call
    // harmless. The stop event wakes every waiting Listen and Serve; taking the threads and
    // setting closing_ under mu_ keeps a listener that connects during shutdown from adding a
    // thread that would never be joined.
    void Stop() override {
        if (!wnd_) return;
        SetEvent(stop_.get());
        std::vector<std::thread> threads;
        {
            std::lock_guard g(mu_);
            threads.swap(threads_);
            closing_ = true;
        }
        for (auto& t : threads) t.join();
        // Only after every reader is joined can no more blocks be posted, so this drain frees the
        // last ones.
        MSG msg;  // blocks still queued are ours to free
        while (PeekMessageW(&msg, wnd_, kDataMessage, kDataMessage, PM_REMOVE))
            delete[] reinterpret_cast<uint8_t*>(msg.lParam);
        DestroyWindow(wnd_);
        wnd_ = nullptr;
        stop_.reset();
        // Cleared so that Start can run the server again for the next case.
        closing_ = false;
    }

private:
    // Before SetWindowLongPtrW runs, messages sent during creation find no server and go to the
    // default handler; wp carries the length, lp the block.
    static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        auto* self = reinterpret_cast<TBaselineServer*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (msg == kDataMessage && self) {
            self->Count(reinterpret_cast<const uint8_t*>(lp), static_cast<size_t>(wp));
            delete[] reinterpret_cast<uint8_t*>(lp);
            return 0;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }

    void Count(const uint8_t* block, size_t n) {
        TCounters& c = counters_;
        ++c.Messages;
        c.Bytes += static_cast<int64_t>(n);
        // The bound of 16 ensures that bytes 8 to 15 exist; a zero stamp, as in a marker framed
        // with packet number 0, adds no latency sample.
        if (n >= 16 && n < kSmallLimit) {  // an event; the client's timestamp is its packet number
            const int64_t now = Now();
            ++c.Events;
            c.LastEventAt = now;
            int64_t stamp;
            std::memcpy(&stamp, block + 8, sizeof stamp);
            if (c.Record && stamp > 0) c.Latencies.push_back(now - stamp);
        }
    }

    // Checking closing_ under mu_ makes a listener that connects after Stop begins start no
    // successor.
    void StartListener() {
        std::lock_guard g(mu_);
        if (closing_) return;
        threads_.emplace_back([this] { Listen(); });
    }

    void Listen() {
        SECURITY_DESCRIPTOR sd;
        InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
        // A null DACL lets any local account connect, while PIPE_REJECT_REMOTE_CLIENTS refuses
        // clients from other machines.
        SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE);
        SECURITY_ATTRIBUTES sa{sizeof sa, &sd, TRUE};
        win::TUniqueFile pipe(CreateNamedPipeW(kPipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                              PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                              kMaxInstances, kBufferSize, kBufferSize, 0, &sa));
        if (!pipe) return;
        win::TUniqueHandle ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED ov{};
        ov.hEvent = ev.get();
        if (!ConnectNamedPipe(pipe.get(), &ov)) {
            const DWORD err = GetLastError();
            if (err == ERROR_IO_PENDING) {
                HANDLE hs[2] = {ev.get(), stop_.get()};
                if (WaitForMultipleObjects(2, hs, FALSE, INFINITE) != WAIT_OBJECT_0) {
                    CancelAndComplete(pipe.get(), ov);
                    return;
                }
            } else if (err != ERROR_PIPE_CONNECTED) {
                return;
            }
        }
        // The successor is started before serving, so the next client finds a waiting instance
        // while this one is served.
        StartListener();
        Serve(pipe.get());
        DisconnectNamedPipe(pipe.get());
    }

    void Serve(HANDLE pipe) {
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[kBufferSize]);
        win::TUniqueHandle ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        HANDLE hs[2] = {ev.get(), stop_.get()};
        for (;;) {
            OVERLAPPED ov{};
            ov.hEvent = ev.get();
            // A read that completes at once returns TRUE, and GetOverlappedResult below then
            // yields its length without waiting.
            if (!ReadFile(pipe, buffer.get(), kBufferSize, nullptr, &ov)) {
                if (GetLastError() != ERROR_IO_PENDING) return;
                if (WaitForMultipleObjects(2, hs, FALSE, INFINITE) != WAIT_OBJECT_0) {
                    CancelAndComplete(pipe, ov);
                    return;
                }
            }
            DWORD n = 0;
            if (!GetOverlappedResult(pipe, &ov, &n, FALSE) || n == 0) return;
            // The copy is needed because the buffer is reused by the next read while the message
            // is still queued.
            auto* block = new uint8_t[n];
            std::memcpy(block, buffer.get(), n);
            if (!PostMessageW(wnd_, kDataMessage, n, reinterpret_cast<LPARAM>(block))) delete[] block;
        }
    }

    TCounters counters_;
    HWND wnd_ = nullptr;
    win::TUniqueHandle stop_;
    std::mutex mu_;
    std::vector<std::thread> threads_;
    bool closing_ = false;
};

}  // namespace

// The caller owns the returned server.
IServer* MakeBaselineServer() { return new TBaselineServer(); }

}  // namespace veltrane::bench
