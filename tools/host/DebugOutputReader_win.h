#pragma once
// Reads this process's own debug output (what OutputDebugString writes) through the standard
// debug-output buffer, the way debug viewers do: the DBWinMutex, the DBWIN_BUFFER mapping and
// its two events. Works under wine too, as long as the reader exists before the first line is
// written (wine looks for the mutex once per process).
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veltrane::host {

class DebugOutputReader {
public:
    DebugOutputReader();
    ~DebugOutputReader();
    DebugOutputReader(const DebugOutputReader&) = delete;
    DebugOutputReader& operator=(const DebugOutputReader&) = delete;

    // False when the buffer is unavailable, e.g. because a debug viewer already reads it.
    bool Reading() const { return thread_.joinable(); }
    // The lines this process wrote since the last call, in UTF-8, without their line ends.
    std::vector<std::string> Take();

private:
    void Loop();

    HANDLE mutex_ = nullptr, mapping_ = nullptr, bufferReady_ = nullptr, dataReady_ = nullptr;
    const char* view_ = nullptr;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<std::string> lines_;
    std::thread thread_;
};

}  // namespace veltrane::host
