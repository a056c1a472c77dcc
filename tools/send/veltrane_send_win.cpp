// veltrane-send: sends events or values to the VeltraneAxNative pipe of this session.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "EventCheck.h"
#include "ValueExpr.h"
#include "veltrane_client.h"

namespace veltrane {
namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;       // could not connect or send
constexpr int ExitUsage = 2;
constexpr int ExitNoEvent = 3;      // the value would raise no event; nothing was sent
constexpr int ExitNotAPipe = 4;     // --pipe names something else; nothing was written
constexpr int ExitInterrupted = 130;  // Ctrl-C, as shells report SIGINT
constexpr unsigned DefaultTimeoutMs = 5000;  // how long to wait while every pipe instance is busy
constexpr long MaxTimeoutMs = 600000;
constexpr long MaxRepeat = 1000000;
// A value's text is at most about twice its encoding (hex bytes, one-digit numbers), and the
// encoding at most one datagram: anything longer cannot be sent anyway.
constexpr size_t MaxValueFileBytes = 2 * size_t{VC_MAX_DATAGRAM};

// UTF-8 to the console or a pipe alike; the console shows it with the UTF-8 code page.
void Write(HANDLE h, const std::string& text) {
    DWORD written = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}
void Out(const std::string& text) { Write(GetStdHandle(STD_OUTPUT_HANDLE), text); }
void Err(const std::string& text) { Write(GetStdHandle(STD_ERROR_HANDLE), "veltrane-send: " + text + "\n"); }

std::string ToUtf8(const wchar_t* w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return {};
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    s.resize(static_cast<size_t>(n - 1));
    return s;
}

std::wstring ToWide(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

std::string SystemError(unsigned long code) {
    char text[600];
    return vc_describe_system_error(code, text, sizeof text);
}

// s8:"..." texts go out in the 8-bit code page that the receiving library uses.
std::optional<std::string> ToAnsiCodePage(std::string_view utf8) {
    if (utf8.empty())
        return std::string();
    int wn = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (wn <= 0)
        return std::nullopt;
    std::wstring w(static_cast<size_t>(wn), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), w.data(), wn);
    UINT cp = GetACP();
    BOOL usedDefault = FALSE;
    // The UTF-8 code page takes neither flags nor the used-default report.
    DWORD flags = cp == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL* pUsed = cp == CP_UTF8 ? nullptr : &usedDefault;
    int n = WideCharToMultiByte(cp, flags, w.data(), wn, nullptr, 0, nullptr, pUsed);
    if (n <= 0 || usedDefault)
        return std::nullopt;
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(cp, flags, w.data(), wn, out.data(), n, nullptr, pUsed);
    return out;
}

bool ParseNumber(const std::string& text, long min, long max, long* out) {
    long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max)
        return false;
    *out = v;
    return true;
}

struct Options {
    std::vector<std::string> positional;
    std::optional<std::string> valueExpr;
    std::optional<std::string> valueFile;
    std::optional<std::string> pipe;
    long repeat = 1;
    long timeoutMs = DefaultTimeoutMs;
    enum class Lines { None, Events, Values } lines = Lines::None;
    bool any = false;
    bool help = false;
};

// One row per option: the parser, the repeat check and the usage text all come from here, so a
// new option is one more row.
struct OptionSpec {
    const char* name;
    const char* alias;     // or nullptr
    const char* argument;  // the value's name in the usage, or nullptr for a flag
    const char* help;
    // Takes the option's value (empty for a flag); answers an error text, or empty.
    std::string (*apply)(Options& o, const std::string& value);
};

// --lines and --lines=value: one line form per run.
std::string SetLineForm(Options& o, Options::Lines form) {
    if (o.lines != Options::Lines::None) return "give --lines or --lines=value, not both";
    o.lines = form;
    return {};
}

const OptionSpec OptionTable[] = {
    {"-n", nullptr, "N", "send it N times (default 1); Ctrl-C stops early and reports the count",
     [](Options& o, const std::string& v) -> std::string {
         return ParseNumber(v, 1, MaxRepeat, &o.repeat) ? "" : "-n needs a count from 1 to " + std::to_string(MaxRepeat);
     }},
    {"--value", nullptr, "EXPR", "send the value EXPR instead of MESSAGE DATA",
     [](Options& o, const std::string& v) -> std::string {
         o.valueExpr = v;
         return {};
     }},
    {"--value-file", nullptr, "FILE", "read EXPR from FILE (UTF-8; - for standard input): values too long for a command line",
     [](Options& o, const std::string& v) -> std::string {
         o.valueFile = v;
         return {};
     }},
    {"--lines", nullptr, nullptr, "send one event per line of standard input: MESSAGE<TAB>DATA (UTF-8), over one connection",
     [](Options& o, const std::string&) { return SetLineForm(o, Options::Lines::Events); }},
    {"--lines=value", nullptr, nullptr, "the same, one EXPR per line",
     [](Options& o, const std::string&) { return SetLineForm(o, Options::Lines::Values); }},
    {"--any", nullptr, nullptr, "send a value even when it would raise no event (to test the component)",
     [](Options& o, const std::string&) -> std::string {
         o.any = true;
         return {};
     }},
    {"--timeout", nullptr, "MS", "wait up to MS ms while every pipe instance is busy, and for each datagram while the server does not take it (default 5000)",
     [](Options& o, const std::string& v) -> std::string {
         return ParseNumber(v, 0, MaxTimeoutMs, &o.timeoutMs)
                    ? ""
                    : "--timeout needs milliseconds from 0 to " + std::to_string(MaxTimeoutMs);
     }},
    {"--pipe", nullptr, "NAME", "pipe name (default \\\\.\\PIPE\\VeltraneAxNative<session>); only pipes are opened",
     [](Options& o, const std::string& v) -> std::string {
         o.pipe = v;
         return {};
     }},
    {"--help", "-h", nullptr, "print this text",
     [](Options& o, const std::string&) -> std::string {
         o.help = true;
         return {};
     }},
};

std::string UsageText() {
    std::string text =
        "usage:\n"
        "  veltrane-send MESSAGE DATA [options]          send one event (two texts)\n"
        "  veltrane-send --value EXPR [options]          send any value\n"
        "  veltrane-send --value-file FILE [options]     the same, EXPR read from FILE\n"
        "  veltrane-send --lines[=value] [options]       one event (or EXPR) per line of standard input\n"
        "options:\n";
    for (const OptionSpec& spec : OptionTable) {
        std::string left = std::string("  ") + spec.name;
        if (spec.alias)
            left += std::string(", ") + spec.alias;
        if (spec.argument)
            left += std::string(" ") + spec.argument;
        left.resize(left.size() < 20 ? 20 : left.size() + 1, ' ');
        text += left + spec.help + "\n";
    }
    text +=
        "EXPR: null empty true false 5 1.5 f:1.5 cy:1.25 date:45000.5 date:2024-01-01T10:30:00\n"
        "      \"text\" s8:\"text\" bytes:0A0B [a, b] grid[[a, b], [c, d]] @1[a, b]\n"
        "      an event is an array whose elements 0 and 1 have a text form; a decimal point, not a\n"
        "      comma: [\"a\", 1,5] is three elements\n"
        "exit: 0 sent, 1 cannot connect or send, 2 usage, 3 the value raises no event (not sent),\n"
        "      with --lines the first line that cannot be parsed or sent is named and ends the run\n"
        "      4 --pipe is not a pipe (nothing written), 130 interrupted\n"
        "example: veltrane-send --value '[\"temperature\", 21.5]'\n";
    return text;
}

const OptionSpec* FindOption(const std::string& a) {
    for (const OptionSpec& spec : OptionTable)
        if (a == spec.name || (spec.alias && a == spec.alias))
            return &spec;
    return nullptr;
}

// Answers an error text, or empty when the arguments are sound.
std::string ParseArguments(const std::vector<std::string>& args, Options* o) {
    std::set<const OptionSpec*> seen;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            o->positional.insert(o->positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        const OptionSpec* spec = FindOption(a);
        if (!spec) {
            if (a.size() > 1 && a[0] == '-')
                return "unknown option " + a;
            o->positional.push_back(a);
            continue;
        }
        if (!seen.insert(spec).second)
            return std::string(spec->name) + " given twice";
        std::string value;
        if (spec->argument) {
            if (i + 1 >= args.size())
                return a + " needs a value";
            value = args[++i];
        }
        std::string problem = spec->apply(*o, value);
        if (!problem.empty())
            return problem;
    }
    if (o->help)
        return {};
    if (o->valueExpr && o->valueFile)
        return "give --value or --value-file, not both";
    const bool value = o->valueExpr || o->valueFile;
    if (o->lines != Options::Lines::None) {
        if (value || !o->positional.empty())
            return "--lines reads every event from standard input: give no MESSAGE DATA or --value";
        if (o->repeat != 1)
            return "-n does not combine with --lines";
        return {};
    }
    if (value && !o->positional.empty())
        return "give either a value or MESSAGE DATA, not both";
    if (!value && o->positional.size() != 2)
        return "give MESSAGE and DATA, or --value EXPR";
    return {};
}

// The text of --value-file: a file, or standard input for "-". Answers an error text, or empty.
std::string ReadValueFile(const std::string& name, std::string* text) {
    struct Closer {
        void operator()(HANDLE h) const noexcept { CloseHandle(h); }
    };
    std::unique_ptr<void, Closer> file;
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    const std::string shown = name == "-" ? "standard input" : name;
    if (name != "-") {
        h = CreateFileW(ToWide(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return "cannot open " + shown + ": " + SystemError(GetLastError());
        file.reset(h);
    }
    char chunk[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, chunk, sizeof chunk, &got, nullptr)) {
            const DWORD err = GetLastError();
            if (err == ERROR_BROKEN_PIPE)  // the writer of a pipe has finished
                break;
            return "cannot read " + shown + ": " + SystemError(err);
        }
        if (got == 0)
            break;
        if (text->size() + got > MaxValueFileBytes)
            return shown + " is longer than " + std::to_string(MaxValueFileBytes) + " bytes";
        text->append(chunk, got);
    }
    if (text->compare(0, 3, "\xEF\xBB\xBF") == 0)  // a byte order mark some editors write
        text->erase(0, 3);
    return {};
}

std::string Describe(vc_error e, const vc_conn& conn) {
    std::string text = vc_strerror(e);
    if (conn.system_error != 0 && (e == VC_E_SYSTEM || e == VC_E_BUSY || e == VC_E_DISCONNECTED))
        text += " (" + SystemError(conn.system_error) + ")";
    return text;
}

// Ctrl-C (or Ctrl-Break) while sending: the loop stops between two datagrams and reports.
constexpr int CancelTries = 500;     // x CancelRetryMs: how long a blocked write is cancelled again
constexpr DWORD CancelRetryMs = 10;
std::atomic<bool> g_interrupted{false};
std::atomic<bool> g_loopDone{false};
std::atomic<HANDLE> g_pipe{nullptr};

BOOL WINAPI OnConsoleCtrl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    g_interrupted = true;
    // A server that stops reading leaves the write blocked, and the flag unseen: the write is
    // cancelled, again until the loop has stopped (a write may begin just after a cancel).
    for (int i = 0; i < CancelTries && !g_loopDone; ++i) {
        if (HANDLE pipe = g_pipe.load())
            CancelIoEx(pipe, nullptr);
        Sleep(CancelRetryMs);
    }
    return TRUE;
}

// Where the values of a run come from. next answers the next value, or null when there is no
// more or the source has a problem (then it sets the problem's text and the exit status);
// where names the value last given ("line 7"), or is empty.
struct ValueSource {
    std::function<const vc_value*(std::string* problem, int* exitCode)> next;
    std::function<std::string()> where = [] { return std::string(); };
};

// Writes datagrams on one connection until the source has no more, a write fails or Ctrl-C
// comes, then says how many went out. total: how many the source will give, when known.
int SendAll(vc_conn& conn, const std::string& pipe, std::optional<long> total, ValueSource& source) {
    g_interrupted = false;
    g_loopDone = false;
    g_pipe = static_cast<HANDLE>(conn.handle);
    SetConsoleCtrlHandler(OnConsoleCtrl, TRUE);
    long sent = 0;
    auto count = [&] {
        std::string n = std::to_string(sent);
        if (total)
            n += " of " + std::to_string(*total);
        return n + ((total ? *total : sent) == 1 ? " datagram" : " datagrams");
    };
    auto at = [&] {
        std::string where = source.where();
        return where.empty() ? std::string() : " at " + where;
    };
    int status = ExitOk;
    for (;;) {
        if (g_interrupted) {
            Err("interrupted: sent " + count() + " to " + pipe);
            status = ExitInterrupted;
            break;
        }
        std::string problem;
        int problemStatus = ExitFailed;
        const vc_value* value = source.next(&problem, &problemStatus);
        if (!value && !problem.empty()) {
            Err(problem + "; sent " + count() + " to " + pipe + " before it");
            status = problemStatus;
            break;
        }
        if (!value) {
            Out("sent " + std::to_string(sent) + (sent == 1 ? " datagram to " : " datagrams to ") + pipe + "\n");
            break;
        }
        const vc_error e = vc_send_value(&conn, value);
        if (e != VC_OK && g_interrupted)  // the write Ctrl-C cancelled: a message goes whole or not at all
            continue;
        if (e != VC_OK) {
            Err("sending to " + pipe + " failed" + at() + " after " + count() + ": " + Describe(e, conn));
            status = e == VC_E_UTF8 || e == VC_E_TOO_LARGE ? ExitUsage : ExitFailed;
            break;
        }
        ++sent;
    }
    g_pipe = nullptr;
    g_loopDone = true;
    return status;
}

// Standard input, line by line, in large reads: a line ends at LF, a CR before it is dropped.
class LineReader {
public:
    // Answers false at the end of the input; a read error or an overlong line sets problem.
    bool Next(std::string* line, std::string* problem) {
        for (;;) {
            const size_t eol = buffer_.find('\n', start_);
            if (eol != std::string::npos) {
                line->assign(buffer_, start_, eol - start_);
                start_ = eol + 1;
                break;
            }
            if (ended_) {
                if (start_ >= buffer_.size())
                    return false;
                line->assign(buffer_, start_, std::string::npos);
                start_ = buffer_.size();
                break;
            }
            buffer_.erase(0, start_);
            start_ = 0;
            if (buffer_.size() > MaxValueFileBytes) {
                *problem = "longer than " + std::to_string(MaxValueFileBytes) + " bytes";
                return false;
            }
            char chunk[65536];
            DWORD got = 0;
            if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), chunk, sizeof chunk, &got, nullptr)) {
                const DWORD err = GetLastError();
                if (err != ERROR_BROKEN_PIPE) {  // the writer of a pipe has finished
                    *problem = "cannot read standard input: " + SystemError(err);
                    return false;
                }
                got = 0;
            }
            if (got == 0)
                ended_ = true;
            buffer_.append(chunk, got);
        }
        if (!line->empty() && line->back() == '\r')
            line->pop_back();
        if (number_ == 0 && line->compare(0, 3, "\xEF\xBB\xBF") == 0)  // a byte order mark
            line->erase(0, 3);
        ++number_;
        return true;
    }
    long Number() const { return number_; }

private:
    std::string buffer_;
    size_t start_ = 0;
    bool ended_ = false;
    long number_ = 0;
};

// --lines: each line of standard input is one value; empty lines are skipped. The views point
// into the current line, which lives until the next call.
ValueSource LineSource(const Options& o) {
    struct State {
        LineReader reader;
        std::string line;
        std::optional<ValueExpr> expr;
        vc_value items[2];
        vc_value value;
        vc_buffer probe{};
        ~State() { vc_buffer_free(&probe); }
    };
    auto state = std::make_shared<State>();
    ValueSource source;
    source.where = [state] { return "line " + std::to_string(state->reader.Number()); };
    source.next = [state, values = o.lines == Options::Lines::Values, any = o.any](std::string* problemOut,
                                                                                  int* exitCode) -> const vc_value* {
        State& st = *state;
        auto fail = [&](const std::string& why, int code) -> const vc_value* {
            *problemOut = "line " + std::to_string(st.reader.Number()) + ": " + why;
            *exitCode = code;
            return nullptr;
        };
        do {
            std::string problem;
            if (!st.reader.Next(&st.line, &problem)) {
                if (problem.empty())
                    return nullptr;
                // The line that could not be read is the one after the last read.
                *problemOut = "line " + std::to_string(st.reader.Number() + 1) + ": " + problem;
                *exitCode = ExitUsage;
                return nullptr;
            }
        } while (st.line.empty());
        if (values) {
            std::string error;
            st.expr = ParseValueExpr(st.line, &error, ToAnsiCodePage);
            if (!st.expr)
                return fail("bad value: " + error, ExitUsage);
            st.value = st.expr->View();
        } else {
            const size_t tab = st.line.find('\t');
            if (tab == std::string::npos)
                return fail("no tab between MESSAGE and DATA", ExitUsage);
            st.items[0] = vc_text_n(st.line.data(), tab);
            st.items[1] = vc_text_n(st.line.data() + tab + 1, st.line.size() - tab - 1);
            st.value = vc_array1(st.items, 0, 1);
        }
        st.probe.size = 0;
        if (vc_error e = vc_encode(&st.value, &st.probe); e != VC_OK)
            return fail(std::string("cannot encode the value: ") + vc_strerror(e), ExitUsage);
        if (!any) {
            if (std::optional<std::string> why = WhyNoEvent(st.value))
                return fail("no event would follow: " + *why + " (--any sends it anyway)", ExitNoEvent);
        }
        return &st.value;
    };
    return source;
}

int Run(const std::vector<std::string>& args) {
    Options o;
    std::string problem = ParseArguments(args, &o);
    if (!problem.empty()) {
        Err(problem);
        Write(GetStdHandle(STD_ERROR_HANDLE), UsageText());
        return ExitUsage;
    }
    if (o.help) {
        Out(UsageText());
        return ExitOk;
    }

    std::optional<ValueExpr> expr;
    std::vector<vc_value> eventItems;
    vc_value value = vc_empty();
    if (o.lines != Options::Lines::None) {
        // Each line is checked as it comes.
    } else if (o.valueExpr || o.valueFile) {
        std::string text;
        if (o.valueFile) {
            problem = ReadValueFile(*o.valueFile, &text);
            if (!problem.empty()) {
                Err(problem);
                return ExitUsage;
            }
        } else {
            text = *o.valueExpr;
        }
        std::string error;
        expr = ParseValueExpr(text, &error, ToAnsiCodePage);
        if (!expr) {
            Err(std::string("bad ") + (o.valueFile ? "--value-file" : "--value") + ": " + error);
            return ExitUsage;
        }
        value = expr->View();
    } else {
        eventItems = {vc_text(o.positional[0].c_str()), vc_text(o.positional[1].c_str())};
        value = vc_array1(eventItems.data(), 0, 1);
    }
    // Refuse what cannot be encoded, or would be sent in vain, before touching the pipe.
    vc_buffer probe{};
    vc_error e = vc_frame_datagram(&value, 0, 0, &probe);
    vc_buffer_free(&probe);
    if (e != VC_OK) {
        Err(std::string("cannot encode the value: ") + vc_strerror(e));
        return ExitUsage;
    }
    if (!o.any && o.lines == Options::Lines::None) {
        if (std::optional<std::string> why = WhyNoEvent(value)) {
            Err("no event would follow: " + *why + "; nothing was sent (--any sends it anyway)");
            return ExitNoEvent;
        }
    }

    std::string pipe;
    if (o.pipe) {
        pipe = *o.pipe;
    } else {
        char name[64];
        vc_pipe_name(name, sizeof name);
        pipe = name;
    }

    vc_conn conn{};
    e = vc_connect_to(&conn, pipe.c_str(), static_cast<unsigned>(o.timeoutMs));
    if (e != VC_OK) {
        std::string hint = e == VC_E_NO_SERVER
                               ? " (is the host running in the same wine prefix, and has it called \"Release\"?)"
                               : "";
        Err("cannot connect to " + pipe + ": " + Describe(e, conn) + hint);
        return e == VC_E_NOT_A_PIPE ? ExitNotAPipe : ExitFailed;
    }
    std::unique_ptr<vc_conn, void (*)(vc_conn*)> closer(&conn, vc_close);
    // 0 means no bound to the library; here it means not waiting, as for the connect.
    vc_set_write_timeout(&conn, o.timeoutMs > 0 ? static_cast<unsigned>(o.timeoutMs) : 1u);

    if (o.lines != Options::Lines::None) {
        ValueSource lines = LineSource(o);
        return SendAll(conn, pipe, std::nullopt, lines);
    }
    long remaining = o.repeat;
    ValueSource repeat;
    repeat.next = [&](std::string*, int*) -> const vc_value* { return remaining-- > 0 ? &value : nullptr; };
    return SendAll(conn, pipe, o.repeat, repeat);
}

}  // namespace
}  // namespace veltrane

int main() {
    // Arguments as UTF-16, so Cyrillic survives whatever the 8-bit code page is.
    int argc = 0;
    std::unique_ptr<LPWSTR, decltype(&LocalFree)> argv(CommandLineToArgvW(GetCommandLineW(), &argc), &LocalFree);
    if (!argv) {
        veltrane::Err("cannot read the command line");
        return veltrane::ExitUsage;
    }
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(veltrane::ToUtf8(argv.get()[i]));
    return veltrane::Run(args);
}
