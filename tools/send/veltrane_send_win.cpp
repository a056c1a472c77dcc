// veltrane-send: sends events or values to the VeltraneAxNative pipe of this session.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ValueExpr.h"
#include "veltrane_client.h"

namespace veltrane {
namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;  // could not connect or send
constexpr int ExitUsage = 2;
constexpr unsigned DefaultTimeoutMs = 5000;  // how long to wait while every pipe instance is busy
constexpr long MaxRepeat = 1000000;

const char Usage[] =
    "usage:\n"
    "  veltrane-send MESSAGE DATA [options]   send one event (two texts)\n"
    "  veltrane-send --value EXPR [options]   send any value\n"
    "options:\n"
    "  -n N            send it N times (default 1)\n"
    "  --timeout MS    wait up to MS ms while the server is busy (default 5000)\n"
    "  --pipe NAME     pipe name (default \\\\.\\PIPE\\VeltraneAxNative<session>)\n"
    "EXPR: null empty true false 5 1.5 f:1.5 cy:1.25 date:45000.5 \"text\" s8:\"text\"\n"
    "      bytes:0A0B [a, b] grid[[a, b], [c, d]] @1[a, b]\n"
    "example: veltrane-send --value '[\"temperature\", 21.5]'\n";

// UTF-8 to the console or a pipe alike; the console shows it with the UTF-8 code page.
void Write(HANDLE h, const std::string& text) {
    DWORD written = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}
void Out(const std::string& text) { Write(GetStdHandle(STD_OUTPUT_HANDLE), text); }
void Err(const std::string& text) { Write(GetStdHandle(STD_ERROR_HANDLE), text); }

std::string ToUtf8(const wchar_t* w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return {};
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    s.resize(static_cast<size_t>(n - 1));
    return s;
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
    std::optional<std::string> pipe;
    long repeat = 1;
    long timeoutMs = DefaultTimeoutMs;
};

// Answers an error text, or empty when the arguments are sound.
std::string ParseArguments(const std::vector<std::string>& args, Options* o) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto next = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        if (a == "-n" || a == "--timeout" || a == "--pipe" || a == "--value") {
            std::optional<std::string> v = next();
            if (!v)
                return a + " needs a value";
            if (a == "-n") {
                if (!ParseNumber(*v, 1, MaxRepeat, &o->repeat))
                    return "-n needs a count from 1 to " + std::to_string(MaxRepeat);
            } else if (a == "--timeout") {
                if (!ParseNumber(*v, 0, 600000, &o->timeoutMs))
                    return "--timeout needs milliseconds from 0 to 600000";
            } else if (a == "--pipe") {
                o->pipe = *v;
            } else {
                o->valueExpr = *v;
            }
        } else if (a == "--") {
            o->positional.insert(o->positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            return "unknown option " + a;
        } else {
            o->positional.push_back(a);
        }
    }
    if (o->valueExpr && !o->positional.empty())
        return "give either --value EXPR or MESSAGE DATA, not both";
    if (!o->valueExpr && o->positional.size() != 2)
        return "give MESSAGE and DATA, or --value EXPR";
    return {};
}

std::string Describe(vc_error e, const vc_conn& conn) {
    std::string text = vc_strerror(e);
    if (e == VC_E_SYSTEM && conn.system_error != 0)
        text += " (code " + std::to_string(conn.system_error) + ")";
    return text;
}

int Run(const std::vector<std::string>& args) {
    Options o;
    std::string problem = ParseArguments(args, &o);
    if (!problem.empty()) {
        Err("veltrane-send: " + problem + "\n" + Usage);
        return ExitUsage;
    }

    std::optional<ValueExpr> expr;
    std::vector<vc_value> eventItems;
    vc_value value;
    if (o.valueExpr) {
        std::string error;
        expr = ParseValueExpr(*o.valueExpr, &error, ToAnsiCodePage);
        if (!expr) {
            Err("veltrane-send: bad --value: " + error + "\n");
            return ExitUsage;
        }
        value = expr->View();
    } else {
        eventItems = {vc_text(o.positional[0].c_str()), vc_text(o.positional[1].c_str())};
        value = vc_array1(eventItems.data(), 0, 1);
    }
    // Refuse what cannot be encoded before touching the pipe.
    vc_buffer probe{};
    vc_error e = vc_frame_datagram(&value, 0, 0, &probe);
    vc_buffer_free(&probe);
    if (e != VC_OK) {
        Err(std::string("veltrane-send: cannot encode the value: ") + vc_strerror(e) + "\n");
        return ExitUsage;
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
                               ? " (is the host running, and has it called \"Release\"?)"
                               : "";
        Err("veltrane-send: cannot connect to " + pipe + ": " + Describe(e, conn) + hint + "\n");
        return ExitFailed;
    }
    std::unique_ptr<vc_conn, void (*)(vc_conn*)> closer(&conn, vc_close);

    long sent = 0;
    for (; sent < o.repeat; ++sent) {
        e = vc_send_value(&conn, &value);
        if (e != VC_OK) {
            Err("veltrane-send: sending to " + pipe + " failed after " + std::to_string(sent) + " of " +
                std::to_string(o.repeat) + ": " + Describe(e, conn) + "\n");
            return ExitFailed;
        }
    }
    Out("sent " + std::to_string(sent) + (sent == 1 ? " datagram to " : " datagrams to ") + pipe + "\n");
    return ExitOk;
}

}  // namespace
}  // namespace veltrane

int main() {
    // Arguments as UTF-16, so Cyrillic survives whatever the 8-bit code page is.
    int argc = 0;
    std::unique_ptr<LPWSTR, decltype(&LocalFree)> argv(CommandLineToArgvW(GetCommandLineW(), &argc), &LocalFree);
    if (!argv) {
        veltrane::Err("veltrane-send: cannot read the command line\n");
        return veltrane::ExitUsage;
    }
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(veltrane::ToUtf8(argv.get()[i]));
    return veltrane::Run(args);
}
