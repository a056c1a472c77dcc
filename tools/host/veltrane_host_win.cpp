// veltrane-host: loads Veltrane_Native.dll as the host application does, creates the component,
// calls "Release" and prints every external event as it arrives, one line each, in UTF-8.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "hostkit/HostSession.h"
#include "hostkit/MessagePump.h"
#include "DebugOutputReader_win.h"
#include "veltrane_client.h"

namespace {

using namespace veltrane::hostkit;
namespace hostkit = veltrane::hostkit;

// These are the exit codes that Usage lists. main also answers ExitUsage for a bad command line
// and ExitFailed for any std::exception that leaves Run.
constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;       // the library or the component could not be driven
constexpr int ExitUsage = 2;
constexpr int ExitCountMissed = 3;  // --count events did not all arrive within --seconds
constexpr int PumpSliceMs = 100;    // how often the stop flag is looked at while idle
// 31 days in seconds, 2,678,400. Run multiplies it by 1000, which stays far inside ULONGLONG.
constexpr long MaxSeconds = 31L * 24 * 3600;

const char16_t ClassName[] = u"VeltraneAxNative";

const char Usage[] =
    "usage: veltrane-host [--count N] [--seconds S] [--dll FILE]\n"
    "  loads FILE (a path, absolute or from the current folder; by default Veltrane_Native.dll\n"
    "  next to this program), creates VeltraneAxNative,\n"
    "  calls \"Release\" and prints every external event until N events have arrived, S seconds\n"
    "  have passed, or Ctrl+C; then calls \"Destroy\" and unloads the library.\n"
    "  Texts are printed in UTF-8; a backslash, control characters and line breaks are escaped.\n"
    "exit: 0 stopped, 1 failure, 2 usage, 3 fewer than N events within S seconds\n";

// Set by the console control handler, which the system runs on a thread of its own; only done
// reads it.
std::atomic<bool> g_stop{false};

// Answering TRUE marks the signal as handled, so Ctrl+C does not end the process and Run still
// calls Destroy and unloads the library.
BOOL WINAPI OnConsoleCtrl(DWORD) {
    g_stop = true;
    return TRUE;
}

// UTF-8 bytes straight to the handle: right in a UTF-8 console and through pipes into a terminal.
void Write(DWORD which, const std::string& text) {
    DWORD written = 0;
    // A failed or short write is not reported.
    WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}
void Line(const std::string& text) { Write(STD_OUTPUT_HANDLE, text + "\n"); }
void ErrLine(const std::string& text) { Write(STD_ERROR_HANDLE, "veltrane-host: " + text + "\n"); }

// One event per line, whatever the texts hold.
std::string Printable(std::u16string_view text) {
    // Escapes byte by byte after conversion, so multi-byte UTF-8 sequences, whose bytes are all
    // 0x80 or above, pass unchanged. Example: u"a\tb\x01" prints as a\tb\x01, with literal
    // backslashes.
    std::string out;
    for (char c : ToUtf8(text)) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// Copies each wchar_t as one UTF-16 unit, which holds on Windows where wchar_t is 16 bits;
// surrogate pairs stay pairs.
std::string ToUtf8W(const wchar_t* w) {
    std::u16string s;
    for (; *w; ++w)
        s.push_back(static_cast<char16_t>(*w));
    return ToUtf8(s);
}

struct Options {
    std::optional<long> count;
    std::optional<long> seconds;
    std::wstring dll = L"Veltrane_Native.dll";  // a name alone: next to this program
};

std::string SystemError(unsigned long code) {
    char text[600];
    return vc_describe_system_error(code, text, sizeof text);
}

// A path given on the command line means what it means to the shell: from the current folder.
std::optional<std::wstring> FullPath(const std::wstring& path) {
    // 32768 is the longest path the system handles. n includes the terminator only when the buffer
    // is too small, so n >= size means the path did not fit.
    std::wstring full(32768, L'\0');
    const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0 || n >= full.size())
        return std::nullopt;
    full.resize(n);
    return full;
}

// Accepts only a whole decimal within min..max. "12x", " 12", "+5" and values out of range are
// refused, and *out is then left unchanged.
bool ParseLong(const std::string& text, long min, long max, long* out) {
    long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max)
        return false;
    *out = v;
    return true;
}

// Answers an empty string on success, "help" for -h or --help, and otherwise the message to print.
// Each option takes the next argument as its value, and a repeated option keeps the last one:
// --count 5 --count 7 gives 7.
std::string ParseArguments(int argc, wchar_t** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = ToUtf8W(argv[i]);
        if (a == "-h" || a == "--help")
            return "help";
        if (a != "--count" && a != "--seconds" && a != "--dll")
            return "unknown argument " + a;
        if (i + 1 >= argc)
            return a + " needs a value";
        ++i;
        long v = 0;
        if (a == "--count") {
            if (!ParseLong(ToUtf8W(argv[i]), 1, 1000000000, &v))
                return "--count needs a number from 1";
            o->count = v;
        } else if (a == "--seconds") {
            if (!ParseLong(ToUtf8W(argv[i]), 1, MaxSeconds, &v))
                return "--seconds needs a number from 1 to " + std::to_string(MaxSeconds);
            o->seconds = v;
        } else {
            // Made absolute against the current folder, unlike the default, which is a name alone.
            std::optional<std::wstring> full = FullPath(argv[i]);
            if (!full)
                return "--dll: cannot make a full path of " + ToUtf8W(argv[i]);
            o->dll = *full;
        }
    }
    return {};
}

// Error reports the component made through the host's AddError since the last look.
void PrintErrors(TestConnection& connection) {
    // Only AddError calls are printed. ClearCalls follows, so the next look starts after these
    // calls.
    for (const HostCall& call : connection.Calls()) {
        if (call.entry != "AddError")
            continue;
        std::string line = "error";
        // The code and the two texts are added only when present, so a call with fewer arguments
        // still gives an "error" line.
        if (!call.ints.empty())
            line += " code=" + std::to_string(call.ints[0]);
        if (call.texts.size() >= 2)
            line += " source=" + Printable(call.texts[0]) + " description=" + Printable(call.texts[1]);
        Line(line);
    }
    connection.ClearCalls();
}

size_t PrintEvents(TestConnection& connection) {
    std::vector<HostEvent> events = connection.DrainEvents();
    for (const HostEvent& e : events)
        Line("event source=" + Printable(e.source) + " message=" + Printable(e.message) +
             " data=" + Printable(e.data));
    return events.size();
}

int Run(const Options& o) {
    // Before the DLL loads: the component's diagnostic lines go to the debug output, which this
    // reader shows as "log: ..." lines.
    veltrane::host::DebugOutputReader debugOutput;
    // Debug lines are only printed from done and after Destroy, so they appear between event lines
    // rather than as they are written.
    auto printLog = [&] {
        for (const std::string& line : debugOutput.Take())
            Line("log: " + line);
    };
    hostkit::SessionOptions options;
    options.dll = o.dll;
    options.className = ClassName;
    std::unique_ptr<HostSession> opened;
    // Only failures at Load, setMemManager and Init get their own message here. Any other
    // SessionError is rethrown, and main prints its what() and returns ExitFailed.
    try {
        opened = std::make_unique<HostSession>(options);
    } catch (const SessionError& e) {
        if (e.WhichStep() == SessionError::Step::Load) {
            // A load failure that carries a system code is described by the system's text; without
            // a code, the exception's own text is used.
            const std::string why = e.Code() ? SystemError(static_cast<unsigned long>(e.Code().value())) : e.what();
            ErrLine("cannot load " + ToUtf8W(o.dll.c_str()) + ": " + why);
            return ExitFailed;
        }
        if (e.WhichStep() == SessionError::Step::SetMemManager || e.WhichStep() == SessionError::Step::Init) {
            ErrLine("the component refused setMemManager or Init");
            return ExitFailed;
        }
        throw;
    }
    HostSession& session = *opened;
    TestConnection& connection = session.Connection();
    Line("classes " + Printable(ClassNames(session.Library().Exports())));

    // The result is checked only after PrintErrors, so the component's own error reports are
    // printed before the failure line.
    const std::optional<std::u16string> version = session.Func(u"Release");
    PrintErrors(connection);
    if (!version) {
        ErrLine("\"Release\" failed");
        return ExitFailed;
    }
    Line("version " + Printable(*version));
    char pipe[64] = "";
    // Printed only as information: it is the name a client in this session would connect to.
    if (vc_pipe_name(pipe, sizeof pipe) == VC_OK)
        Line(std::string("listening on ") + pipe);

    // Without --seconds the deadline is the largest ULONGLONG, which GetTickCount64 never reaches,
    // so only g_stop or --count ends the loop. Example: --seconds 10 at tick 5000 gives 15000.
    const ULONGLONG deadline =
        o.seconds ? GetTickCount64() + static_cast<ULONGLONG>(*o.seconds) * 1000 : ~0ULL;
    size_t received = 0;
    // Prints events, errors and log lines before it tests the stop conditions, so events that
    // arrive just before a stop are still printed and counted.
    auto done = [&] {
        received += PrintEvents(connection);
        PrintErrors(connection);
        printLog();
        session.Memory().ForgetReleased();
        return g_stop.load() || (o.count && received >= static_cast<size_t>(*o.count)) ||
               GetTickCount64() >= deadline;
    };
    // All the work happens in done; PumpUntil is called again until done answers true.
    while (!PumpUntil(done, PumpSliceMs)) {
    }

    // Destroy runs while the library is still loaded, and the errors and log lines it causes are
    // printed before the closing count.
    session.Proc(u"Destroy");
    PrintErrors(connection);
    printLog();
    Line("stopped after " + std::to_string(received) + (received == 1 ? " event" : " events"));
    // A missed --count gives 3 even after Ctrl+C or the deadline; without --count the answer is
    // always 0.
    return o.count && received < static_cast<size_t>(*o.count) ? ExitCountMissed : ExitOk;
    // session: DestroyObject, then FreeLibrary, on the way out.
}

}  // namespace

int main() {
    int argc = 0;
    // Arguments are taken as wide strings, so paths outside the ANSI code page survive. The
    // unique_ptr frees the array with LocalFree on every return.
    std::unique_ptr<LPWSTR, decltype(&LocalFree)> argv(CommandLineToArgvW(GetCommandLineW(), &argc), &LocalFree);
    if (!argv) {
        ErrLine("cannot read the command line");
        return ExitUsage;
    }
    Options o;
    std::string problem = ParseArguments(argc, argv.get(), &o);
    if (problem == "help") {
        Write(STD_OUTPUT_HANDLE, Usage);
        return ExitOk;
    }
    if (!problem.empty()) {
        ErrLine(problem);
        Write(STD_ERROR_HANDLE, Usage);
        return ExitUsage;
    }
    // Makes the UTF-8 bytes that Write sends display correctly in a console. The usage text is
    // ASCII, so it can be written before this.
    SetConsoleOutputCP(CP_UTF8);
    // Installed before Run, so a Ctrl+C during loading already sets g_stop, and the first call to
    // done ends the loop.
    SetConsoleCtrlHandler(OnConsoleCtrl, TRUE);
    try {
        return Run(o);
    } catch (const std::exception& e) {
        ErrLine(e.what());
        return ExitFailed;
    }
}
