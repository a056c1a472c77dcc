/*
 * Test helpers for the tool programs: an inbound, message-mode named pipe server whose every wait
 * is bounded, and a runner that starts a program from the build folder with its standard handles
 * redirected, then collects its exit code and output. TestPipeServer uses one OVERLAPPED and one
 * manual-reset event for the connect and for each read, so the steps must not overlap. Listen arms
 * a connect, WaitForClient completes it, and ReadMessage reads whole messages. Finish cancels and
 * drains any operation that times out. RunProgram writes the output to delete-on-close temporary
 * files, and SendCtrlC reaches a program that RunProgram gave a console of its own.
 */
#include "TestPipeServer_win.h"

#include <atomic>
#include <stdexcept>

#include "ChildProcess_win.h"
#include "hostkit/HostLibrary.h"

namespace veltrane::tools_test {

namespace {
// Used both for the pipe's buffer sizes and as the read chunk after the first one.
constexpr DWORD PipeBufferSize = 64 * 1024;
// A message longer than this first chunk is read on in PipeBufferSize chunks.
constexpr DWORD FirstReadSize = 4096;
}  // namespace

// Uses two passes: the first call returns the needed length and the second fills the string. An
// empty input gives an empty string, because the length pass returns 0.
std::wstring Widen(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

// The process id keeps names apart across processes, and the atomic counter keeps them apart
// within one. For example, the third call with tag "cases" in process 1234 gives
// \\.\PIPE\veltrane-tools-test-cases-1234-3.
std::string UniquePipeName(const char* tag) {
    static std::atomic<int> counter{0};
    return std::string("\\\\.\\PIPE\\veltrane-tools-test-") + tag + "-" + std::to_string(GetCurrentProcessId()) +
           "-" + std::to_string(++counter);
}

// wideName_ is built from name_, so name_ must stay declared before it. The event is manual-reset
// and starts unsignalled, and the code resets it itself before each operation.
TestPipeServer::TestPipeServer(std::string name, DWORD maxInstances)
    : name_(std::move(name)), wideName_(Widen(name_)), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (!event_)
        throw std::runtime_error("CreateEventW failed");
    // Overlapped mode lets every wait carry a time-out. Message type and read mode make each
    // successful read return exactly one datagram.
    pipe_ = win::TUniqueFile(CreateNamedPipeW(wideName_.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, maxInstances,
                                        PipeBufferSize, PipeBufferSize, 0, nullptr));
    if (!pipe_)
        throw std::runtime_error("CreateNamedPipeW failed: " + std::to_string(GetLastError()));
    // Arming the connect here means a client started right after construction already finds a
    // listener.
    Listen();
}

TestPipeServer::~TestPipeServer() { Close(); }

void TestPipeServer::Listen() {
    connected_ = false;
    ov_ = OVERLAPPED{};
    ov_.hEvent = event_.get();
    // A signal left over from an earlier operation would otherwise look like this connect
    // completing.
    ResetEvent(event_.get());
    if (ConnectNamedPipe(pipe_.get(), &ov_)) {
        connected_ = true;
        return;
    }
    switch (GetLastError()) {
    // In this case the event is not signalled, so without this line WaitForClient would wait out
    // its whole time-out.
    case ERROR_PIPE_CONNECTED:  // the client came before we asked
        connected_ = true;
        break;
    case ERROR_IO_PENDING:
        break;
    default:
        throw std::runtime_error("ConnectNamedPipe failed: " + std::to_string(GetLastError()));
    }
}

bool TestPipeServer::Finish(DWORD timeoutMs, DWORD* transferred) {
    // On time-out it cancels and then waits for the cancelled operation to really end, so ov_ can
    // be reused afterwards.
    if (WaitForSingleObject(event_.get(), timeoutMs) != WAIT_OBJECT_0) {
        CancelIoEx(pipe_.get(), &ov_);
        GetOverlappedResult(pipe_.get(), &ov_, transferred, TRUE);  // the OVERLAPPED must outlive the I/O
        return false;
    }
    // When this returns FALSE, GetLastError (for example ERROR_MORE_DATA) is what ReadMessage
    // inspects next.
    return GetOverlappedResult(pipe_.get(), &ov_, transferred, FALSE) != FALSE;
}

bool TestPipeServer::WaitForClient(DWORD timeoutMs) {
    if (connected_)
        return true;
    DWORD ignored = 0;
    connected_ = Finish(timeoutMs, &ignored);
    if (!connected_)
        Listen();  // still listening for a later client
    return connected_;
}

std::optional<Bytes> TestPipeServer::ReadMessage(DWORD timeoutMs) {
    if (!WaitForClient(timeoutMs))
        return std::nullopt;
    Bytes message;
    DWORD chunk = FirstReadSize;
    for (;;) {
        size_t have = message.size();
        // The buffer grows by the chunk size, and each read lands after the bytes already held.
        message.resize(have + chunk);
        ov_ = OVERLAPPED{};
        ov_.hEvent = event_.get();
        ResetEvent(event_.get());
        DWORD n = 0;
        BOOL ok = ReadFile(pipe_.get(), message.data() + have, chunk, &n, &ov_);
        DWORD err = ok ? ERROR_SUCCESS : GetLastError();
        if (err == ERROR_IO_PENDING) {
            ok = Finish(timeoutMs, &n);
            err = ok ? ERROR_SUCCESS : GetLastError();
        } else if (ok || err == ERROR_MORE_DATA) {
            GetOverlappedResult(pipe_.get(), &ov_, &n, FALSE);
        }
        if (ok) {
            message.resize(have + n);
            return message;
        }
        if (err != ERROR_MORE_DATA)
            return std::nullopt;  // time-out, broken pipe
        // For example, a 10000-byte message first yields 4096 bytes with ERROR_MORE_DATA. The
        // buffer then grows by 65536, the second read takes the remaining 5904 bytes, and the
        // buffer is trimmed to 10000.
        message.resize(have + n);
        chunk = PipeBufferSize;
    }
}

void TestPipeServer::DisconnectAndListen() {
    // Any unread data from the dropped client is discarded with it.
    DisconnectNamedPipe(pipe_.get());
    Listen();
}

void TestPipeServer::Close() {
    // Reset below, so a second Close (for example, the destructor's after an explicit one) does
    // nothing.
    if (!pipe_)
        return;
    CancelIoEx(pipe_.get(), nullptr);
    DWORD ignored = 0;
    if (!connected_)
        GetOverlappedResult(pipe_.get(), &ov_, &ignored, TRUE);  // the pending connect ends cancelled
    DisconnectNamedPipe(pipe_.get());
    pipe_.reset();
}

namespace {

// An inheritable temporary file that disappears when the last handle closes.
win::TUniqueFile TempOutput() {
    wchar_t dir[MAX_PATH], path[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    // A unique prefix of 0 makes GetTempFileNameW create the file, and CREATE_ALWAYS below reopens
    // it. Inheritance lets the child write to the file, and delete-on-close removes it when the
    // last handle goes.
    GetTempFileNameW(dir, L"vts", 0, path);
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return win::TUniqueFile(CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
}

std::string ReadAll(const win::TUniqueFile& f) {
    std::string out;
    // The child's writes share this handle's file position and leave it at the end, so reading
    // starts from the beginning.
    SetFilePointer(f.get(), 0, nullptr, FILE_BEGIN);
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(f.get(), buf, sizeof buf, &n, nullptr) && n > 0)
        out.append(buf, n);
    return out;
}

std::wstring Quote(const std::wstring& arg) {
    // The rules CommandLineToArgvW undoes: backslashes double only before a quote.
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out.push_back(c);
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

}  // namespace

ProcessResult RunProgram(const std::wstring& exe, const std::vector<std::wstring>& args, DWORD timeoutMs,
                         const RunOptions& options) {
    ProcessResult r;
    // Both files exist before the start, and the start fails by throwing if either one does not.
    win::TUniqueFile out = TempOutput(), err = TempOutput();
    if (!out || !err)
        throw std::runtime_error("cannot create output files");
    win::TUniqueFile in;
    if (options.input) {
        in = TempOutput();
        DWORD written = 0;
        if (!in || !WriteFile(in.get(), options.input->data(), static_cast<DWORD>(options.input->size()), &written, nullptr))
            throw std::runtime_error("cannot create the input file");
        // Rewinds so the child reads what was just written from the beginning.
        SetFilePointer(in.get(), 0, nullptr, FILE_BEGIN);
    }
    std::wstring path = hostkit::ExecutableFolder() + exe;
    std::wstring cmd = Quote(path);
    for (const std::wstring& a : args)
        cmd += L" " + Quote(a);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in ? in.get() : GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out.get();
    si.hStdError = err.get();
    PROCESS_INFORMATION pi{};
    // A console of its own lets SendCtrlC reach the child without this process's console group.
    const DWORD flags = options.whileRunning ? CREATE_NEW_CONSOLE : 0;
    const wchar_t* folder = options.folder.empty() ? nullptr : options.folder.c_str();
    if (!veltrane::testing::StartProcess(path, cmd, true, flags, folder, si, pi))
        throw std::runtime_error("CreateProcessW failed: " + std::to_string(GetLastError()));
    win::TUniqueHandle process(pi.hProcess), thread(pi.hThread);
    // whileRunning runs before the wait, so timeoutMs counts only from when it returns.
    if (options.whileRunning)
        options.whileRunning(pi.dwProcessId);
    if (WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0) {
        r.timedOut = true;
        // The exit code 99 is then what the result reports, along with timedOut.
        TerminateProcess(process.get(), 99);
        WaitForSingleObject(process.get(), 5000);
    }
    GetExitCodeProcess(process.get(), &r.exitCode);
    // Output is read only after the process has ended, so all of its writes are in the file.
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    return r;
}

bool SendCtrlC(DWORD processId) {
    // Ctrl-C goes to every process of a console: join the program's, leave again. This process
    // ignores Ctrl-C from here on, since the event may reach it after it has left.
    FreeConsole();
    if (!AttachConsole(processId))
        return false;
    SetConsoleCtrlHandler(nullptr, TRUE);
    // Process group 0 sends the event to every process attached to that console.
    const bool sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != FALSE;
    FreeConsole();
    return sent;
}

}  // namespace veltrane::tools_test
