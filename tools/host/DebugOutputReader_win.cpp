/*
 * Collects this process's own OutputDebugString lines on a background thread. The constructor
 * creates or opens the named mutex, the two events and the 4096-byte shared buffer. It starts Loop
 * only when it was first to create the buffer-ready event and every object opened. Loop marks the
 * buffer free, waits for data, keeps the lines whose leading process id is this process's, and
 * frees the buffer again. Take hands the kept lines over under lock_. The destructor sets stop_
 * and joins the thread, which notices within PollMs, before it unmaps and closes what the thread
 * uses.
 */
#include "DebugOutputReader_win.h"

#include <cstring>
#include <utility>

namespace veltrane::host {

namespace {

constexpr DWORD BufferBytes = 4096;  // the buffer's size by convention: a process id, then the text
constexpr DWORD PollMs = 100;        // how soon the reader notices that it should stop

// Converts through UTF-16 because the writer's bytes are in the active ANSI code page. An input of
// 0 bytes gives 0 wide characters and so an empty result.
std::string AnsiToUtf8(const char* text, size_t n) {
    int wn = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(n), nullptr, 0);
    std::wstring w(static_cast<size_t>(wn), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(n), w.data(), wn);
    int un = WideCharToMultiByte(CP_UTF8, 0, w.data(), wn, nullptr, 0, nullptr, nullptr);
    std::string u(static_cast<size_t>(un), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), wn, u.data(), un, nullptr, nullptr);
    return u;
}

void Close(HANDLE& h) {
    if (h)
        CloseHandle(h);
    h = nullptr;
}

}  // namespace

DebugOutputReader::DebugOutputReader() {
    mutex_ = CreateMutexW(nullptr, FALSE, L"DBWinMutex");
    bufferReady_ = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
    // Must be read right after this create, before any other call replaces the last error.
    const bool another = GetLastError() == ERROR_ALREADY_EXISTS;  // a viewer reads already
    dataReady_ = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
    mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, BufferBytes, L"DBWIN_BUFFER");
    if (mapping_)
        view_ = static_cast<const char*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, BufferBytes));
    if (another || !mutex_ || !bufferReady_ || !dataReady_ || !view_)
        return;
    thread_ = std::thread([this] { Loop(); });
}

DebugOutputReader::~DebugOutputReader() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (view_)
        UnmapViewOfFile(view_);
    Close(mapping_);
    Close(dataReady_);
    Close(bufferReady_);
    Close(mutex_);
}

std::vector<std::string> DebugOutputReader::Take() {
    std::lock_guard guard(lock_);
    return std::exchange(lines_, {});
}

void DebugOutputReader::Loop() {
    const DWORD self = GetCurrentProcessId();
    SetEvent(bufferReady_);
    while (!stop_) {
        if (WaitForSingleObject(dataReady_, PollMs) != WAIT_OBJECT_0)
            continue;
        DWORD pid = 0;
        memcpy(&pid, view_, sizeof pid);
        const char* text = view_ + sizeof pid;
        // strnlen stops at the end of the mapping, so text without a terminator is cut at 4092
        // bytes.
        size_t n = strnlen(text, BufferBytes - sizeof pid);
        if (pid == self) {
            while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r'))
                --n;
            std::string line = AnsiToUtf8(text, n);
            std::lock_guard guard(lock_);
            lines_.push_back(std::move(line));
        }
        // Signalled after every block, this process's or not, because writers wait for this event
        // before they write the next one.
        SetEvent(bufferReady_);
    }
}

}  // namespace veltrane::host
