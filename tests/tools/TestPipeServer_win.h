#pragma once
// A minimal message-mode pipe server for the client tests: one instance at a time under a name
// of its own, read with bounded waits so that a missing message fails a test instead of hanging it.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/WinHandles_win.h"

namespace veltrane::tools_test {

using Bytes = std::vector<uint8_t>;

// A pipe name no other test or process uses.
std::string UniquePipeName(const char* tag);

class TestPipeServer {
public:
    // Creates the first instance, already listening; maxInstances bounds the instances.
    explicit TestPipeServer(std::string name, DWORD maxInstances = 1);
    ~TestPipeServer();
    TestPipeServer(const TestPipeServer&) = delete;
    TestPipeServer& operator=(const TestPipeServer&) = delete;

    const std::string& Name() const { return name_; }

    // Waits up to timeoutMs for a client on the current instance.
    bool WaitForClient(DWORD timeoutMs);
    // Reads the next whole message, or nothing when none arrives within timeoutMs or the client
    // has gone. Message mode: one read per message, grown when the message is longer.
    std::optional<Bytes> ReadMessage(DWORD timeoutMs);
    // Drops the current client and listens again on the same instance.
    void DisconnectAndListen();
    // Closes the instance: the name disappears once no instance is left.
    void Close();

private:
    void Listen();
    // Waits for the pending operation on ov_, cancelling it at the time-out.
    bool Finish(DWORD timeoutMs, DWORD* transferred);

    std::string name_;
    std::wstring wideName_;
    win::TUniqueFile pipe_;
    win::TUniqueHandle event_;
    OVERLAPPED ov_{};
    bool connected_ = false;
};

// Runs a program of the build folder with the given arguments (quoted here) and collects its
// exit code and output; the process is killed when it outlives timeoutMs.
struct ProcessResult {
    DWORD exitCode = 0;
    bool timedOut = false;
    std::string out, err;
};
struct RunOptions {
    std::wstring folder;               // the program's current folder; empty: the test's own
    std::optional<std::string> input;  // its standard input; nothing: the test's own
    // Called while the program runs, with its process id. The program then has a console of its
    // own, so that the call can send it Ctrl-C (SendCtrlC).
    std::function<void(DWORD processId)> whileRunning;
};
ProcessResult RunProgram(const std::wstring& exe, const std::vector<std::wstring>& args, DWORD timeoutMs,
                         const RunOptions& options = {});

// Ctrl-C to a program started with RunOptions::whileRunning, as a user presses it in its console.
bool SendCtrlC(DWORD processId);

std::wstring Widen(const std::string& utf8);

}  // namespace veltrane::tools_test
