// The Windows part of the datagram layer: the message-only window that receives the wake-up
// message and the timer, the answer wait's message pump, and the session number.
#include <windows.h>

#include <mutex>

#include "base/Exceptions.h"
#include "transport/TransportLimits.h"
#include "transport/npCommonUnit.h"

namespace veltrane {

struct TnpBaseUnit::TWindow {
    HWND hwnd = nullptr;
};

namespace {

constexpr wchar_t kWindowClassName[] = L"VeltraneNpUnitWindow";
constexpr UINT_PTR kTimerId = 1;      // the owner's timer (StartTimer)
constexpr UINT_PTR kWakeTimerId = 2;  // drains when the host's thread could not post its wake-up

std::mutex classMutex;
bool classRegistered = false;

HINSTANCE ThisModule() {
    HMODULE h = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &h);
    return h;
}

LRESULT CALLBACK UnitWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // Nothing may leave a window procedure: the handlers below catch everything themselves.
    // Only the owner destroys this window. Any process may post WM_CLOSE to it (a careless
    // broadcast does), and the default handling would destroy it and end delivery for good.
    if (msg == WM_CLOSE) return 0;
    auto* unit = reinterpret_cast<TnpBaseUnit*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (unit) {
        if (msg == WM_DATA_AVAILABLE) {
            unit->WMDataAvailable();
            return 0;
        }
        if (msg == WM_TIMER && wp == kTimerId) {
            unit->TimerTick();
            return 0;
        }
        if (msg == WM_TIMER && wp == kWakeTimerId) {
            unit->WakeTimerTick();
            return 0;
        }
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void EnsureWindowClass() {
    std::lock_guard g(classMutex);
    if (classRegistered) return;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = UnitWndProc;
    wc.hInstance = ThisModule();
    wc.lpszClassName = kWindowClassName;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw Exception(u"Cannot register the transport's window class");
    classRegistered = true;
}

}  // namespace

uint32_t CurrentSessionId() {
    DWORD id = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &id)) return kUnknownSessionId;
    return id;
}

void ReleaseUnitWindowClass() {
    std::lock_guard g(classMutex);
    if (!classRegistered) return;
    UnregisterClassW(kWindowClassName, ThisModule());
    classRegistered = false;
}

TnpBaseUnit::TnpBaseUnit()
    : FHandoff(std::make_shared<THandoffQueue>()), FWindow(std::make_unique<TWindow>()) {
    RebuildPipeName();
    EnsureWindowClass();
    // Message-only: never shown, works without a desktop, owned by this thread.
    HWND h = CreateWindowExW(0, kWindowClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ThisModule(), nullptr);
    if (!h) throw Exception(u"Cannot create the transport's window");
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    FWindow->hwnd = h;
    // Capturing the handle only: a reader that posts after the window is gone fails harmlessly.
    FHandoff->SetWake([h] { return PostMessageW(h, WM_DATA_AVAILABLE, 0, 0) != 0; });
}

TnpBaseUnit::~TnpBaseUnit() {
    *FAlive = false;
    FHandoff->SetWake(nullptr);
    if (FWindow->hwnd) {
        KillTimer(FWindow->hwnd, kTimerId);
        KillTimer(FWindow->hwnd, kWakeTimerId);
        SetWindowLongPtrW(FWindow->hwnd, GWLP_USERDATA, 0);
        DestroyWindow(FWindow->hwnd);  // queued wake-ups go with it; the queued bytes are the queue's
    }
}

void* TnpBaseUnit::WindowHandle() const { return FWindow->hwnd; }

void TnpBaseUnit::PumpMessagesFor(uint32_t ms) {
    // Bounded even when the thread receives no message at all.
    MsgWaitForMultipleObjectsEx(0, nullptr, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {  // the host's loop must still see it
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        TranslateMessage(&msg);
        try {
            DispatchMessageW(&msg);
        } catch (...) {
        }
    }
}

void TnpBaseUnit::StartTimer(uint32_t ms, std::function<void()> onTick) {
    FOnTick = std::move(onTick);
    if (!SetTimer(FWindow->hwnd, kTimerId, ms, nullptr)) {
        FOnTick = nullptr;
        throw Exception(u"Cannot start the transport's timer");
    }
}

bool TnpBaseUnit::StartWakeTimer() noexcept {
    return SetTimer(FWindow->hwnd, kWakeTimerId, static_cast<UINT>(transport::kWakeRetryFirst.count()), nullptr) != 0;
}

void TnpBaseUnit::StopWakeTimer() noexcept { KillTimer(FWindow->hwnd, kWakeTimerId); }

void TnpBaseUnit::StopTimer() {
    KillTimer(FWindow->hwnd, kTimerId);
    FOnTick = nullptr;
}

}  // namespace veltrane
