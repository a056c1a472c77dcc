#pragma once
// A program of the build folder started by a test (the test client process, the sender), which
// ends with this object at the latest.
#include <windows.h>

#include <string>

#include "base/WinHandles_win.h"
#include "hostkit/HostLibrary.h"

namespace veltrane::testing {

class TChildProcess {
public:
    // program: a file name next to this executable; args: the rest of the command line, as is.
    TChildProcess(const std::wstring& program, const std::wstring& args) {
        std::wstring cmd = L"\"" + hostkit::ExecutableFolder() + program + L"\" " + args;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            process_.reset(pi.hProcess);
            win::TUniqueHandle thread(pi.hThread);
        }
    }
    ~TChildProcess() { Kill(); }
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    bool Started() const { return static_cast<bool>(process_); }
    bool Ended() const { return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0; }
    // Terminates it if it still runs, and waits (bounded) until it has ended.
    void Kill() {
        if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_.get(), 9);
            WaitForSingleObject(process_.get(), kKillWaitMs);
        }
    }
    // The exit code once it has ended within the bound; STILL_ACTIVE otherwise.
    DWORD Wait(DWORD ms) const {
        DWORD code = STILL_ACTIVE;
        if (process_ && WaitForSingleObject(process_.get(), ms) == WAIT_OBJECT_0) GetExitCodeProcess(process_.get(), &code);
        return code;
    }

private:
    static constexpr DWORD kKillWaitMs = 10000;  // a terminated process is gone long before this
    win::TUniqueHandle process_;
};

}  // namespace veltrane::testing
