#pragma once
// A program started by a test (the test client process, the tools, a second host), which ends
// with this object at the latest. Optionally it inherits handles, as hosts often start their own
// programs, and its output streams go to a file that can be read while it runs.
#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "base/WinHandles_win.h"
#include "hostkit/HostLibrary.h"

namespace veltrane::testing {

// CreateProcessW, with one difference. Under wine a new process now and then ends while it
// starts, before any of its own code runs (about one start in a thousand on a busy machine), and
// CreateProcessW fails with ERROR_INTERNAL_ERROR. No test here is about starting programs, so
// such a start is tried again. Any other failure is returned at once, with its error code.
inline bool StartProcess(const std::wstring& path, std::wstring commandLine, bool inheritHandles, DWORD flags,
                         const wchar_t* folder, STARTUPINFOW& si, PROCESS_INFORMATION& pi) {
    constexpr int kAttempts = 5;
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, inheritHandles, flags, nullptr, folder,
                           &si, &pi))
            return true;
        if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == kAttempts) return false;
        std::fprintf(stderr, "StartProcess: the new process was lost while it started (attempt %d); again\n", attempt);
        Sleep(50 * attempt);
    }
}

struct TChildOptions {
    bool captureOutput = false;  // stdout and stderr to a temporary file, inherited
    DWORD creationFlags = 0;
};

class TChildProcess {
public:
    // program: a file name next to this executable, or a full path; args: the rest of the
    // command line, as is. Without captured output a failed start shows as !Started().
    TChildProcess(const std::wstring& program, const std::wstring& args, const TChildOptions& options = {}) {
        const std::wstring path = hostkit::BesideExecutable(program);
        std::wstring cmd = L"\"" + path + L"\" " + args;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        win::TUniqueFile out;
        if (options.captureOutput) {
            std::wstring dir(MAX_PATH + 1, L'\0');
            dir.resize(GetTempPathW(static_cast<DWORD>(dir.size()), dir.data()));
            wchar_t file[MAX_PATH + 1] = {};
            if (dir.empty() || !GetTempFileNameW(dir.c_str(), L"vch", 0, file))
                throw std::runtime_error("no temporary file for the child's output");
            outputPath_ = file;
            SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
            out.reset(CreateFileW(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY, nullptr));
            if (!out) throw std::runtime_error("cannot open the child's output file");
            si.dwFlags = STARTF_USESTDHANDLES;
            si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
            si.hStdOutput = out.get();
            si.hStdError = out.get();
        }
        PROCESS_INFORMATION pi{};
        if (StartProcess(path, cmd, options.captureOutput, options.creationFlags, nullptr, si, pi)) {
            process_.reset(pi.hProcess);
            win::TUniqueHandle thread(pi.hThread);
        } else if (options.captureOutput) {
            throw std::runtime_error("cannot start a child process: error " + std::to_string(GetLastError()));
        }
    }
    ~TChildProcess() {
        Kill();
        process_.reset();
        if (!outputPath_.empty()) DeleteFileW(outputPath_.c_str());
    }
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
    DWORD ExitCode() const { return Wait(0); }
    // With captured output: what it has written so far.
    std::string Output() const {
        std::string text;
        if (outputPath_.empty()) return text;
        win::TUniqueFile in(CreateFileW(outputPath_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
        if (!in) return text;
        char chunk[4096];
        DWORD n = 0;
        while (ReadFile(in.get(), chunk, sizeof chunk, &n, nullptr) && n > 0) text.append(chunk, n);
        return text;
    }
    bool Printed(const std::string& text) const { return Output().find(text) != std::string::npos; }

private:
    static constexpr DWORD kKillWaitMs = 10000;  // a terminated process is gone long before this
    win::TUniqueHandle process_;
    std::wstring outputPath_;
};

}  // namespace veltrane::testing
