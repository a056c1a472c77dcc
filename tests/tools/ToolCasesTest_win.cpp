// veltrane-send.exe and veltrane-host.exe as a user runs them: for each command line, the exit
// code and the message it ends with. A row that names a file checks that the file is byte for
// byte what it was; a row that expects success against a pipe checks that a datagram arrived.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "TestPipeServer_win.h"
#include "hostkit/HostLibrary.h"

namespace {

using veltrane::tools_test::Bytes;
using veltrane::tools_test::ProcessResult;
using veltrane::tools_test::RunOptions;
using veltrane::tools_test::RunProgram;
using veltrane::tools_test::SendCtrlC;
using veltrane::tools_test::TestPipeServer;
using veltrane::tools_test::UniquePipeName;
using veltrane::tools_test::Widen;

constexpr DWORD RunMs = 60000;  // bound for one run; the host rows stop themselves after 1 s
constexpr DWORD ReadMs = 10000;

const wchar_t Send[] = L"veltrane-send.exe";
const wchar_t Host[] = L"veltrane-host.exe";

// Placeholders in the arguments:
//   {pipe}    a pipe this test listens on        {nopipe}  a pipe name nobody listens on
//   {dir}     the folder every row runs in       {file}    {dir}\victim.txt, which must stay as it is
// {dir} also holds value.txt (an event value, UTF-8 with a byte order mark) and lib\ with a copy
// of the DLL.
struct ToolCase {
    const char* name;
    const wchar_t* tool;
    std::vector<std::wstring> args;
    DWORD exitCode;
    const char* fragment;  // in what the tool printed, standard output or error
    const char* input = nullptr;  // standard input
    bool interrupt = false;       // Ctrl-C once the first datagram has arrived at {pipe}
};

const ToolCase Cases[] = {
    // Usage
    {"SendHelp", Send, {L"-h"}, 0, "--value-file FILE"},
    {"NoArguments", Send, {}, 2, "give MESSAGE and DATA"},
    {"OneArgument", Send, {L"only-one"}, 2, "give MESSAGE and DATA"},
    {"ThreeArguments", Send, {L"a", L"b", L"c"}, 2, "give MESSAGE and DATA"},
    {"CountZero", Send, {L"a", L"b", L"-n", L"0"}, 2, "-n needs a count"},
    {"CountNotANumber", Send, {L"a", L"b", L"-n", L"x"}, 2, "-n needs a count"},
    {"CountWithoutValue", Send, {L"a", L"b", L"-n"}, 2, "-n needs a value"},
    {"UnknownOption", Send, {L"a", L"b", L"--bogus"}, 2, "unknown option --bogus"},
    {"ValueAndMessage", Send, {L"--value", L"1", L"a"}, 2, "not both"},
    {"ValueTwice", Send, {L"--value", L"[\"a\", \"b\"]", L"--value", L"[\"c\", \"d\"]"}, 2, "--value given twice"},
    {"ValueAndValueFile", Send, {L"--value", L"[1, 2]", L"--value-file", L"value.txt"}, 2,
     "give --value or --value-file, not both"},
    {"LinesAndMessage", Send, {L"--lines", L"a", L"b"}, 2, "--lines reads every event from standard input"},
    {"LinesBothForms", Send, {L"--lines", L"--lines=value"}, 2, "give --lines or --lines=value, not both"},
    {"LinesWithRepeat", Send, {L"--lines", L"-n", L"2"}, 2, "-n does not combine with --lines"},
    // The value's syntax
    {"UnfinishedArray", Send, {L"--value", L"[1,"}, 2, "bad --value: expected a value"},
    {"LoneSurrogate", Send, {L"--value", L"\"\\ud800x\""}, 2, "bad --value: a high surrogate"},
    {"SingleOutOfRangeAtCharacterPosition", Send, {L"--value", L"[\"\u0436\", f:1e40]"}, 2,
     "out of range for a single (f:) at position 9"},
    {"NoSuchIsoDate", Send, {L"--value", L"[\"d\", date:2023-02-29]"}, 2, "no such date"},
    // Values that would raise no event are not sent
    {"NullElement", Send, {L"--value", L"[\"x\", null]"}, 3, "element 1 is null, which has no text form"},
    {"ByteArrayElement", Send, {L"--value", L"[\"x\", bytes:0A0B]"}, 3, "element 1 is a byte array"},
    {"DateOutOfRangeElement", Send, {L"--value", L"[\"x\", date:1e7]"}, 3, "element 1 is a date outside"},
    {"TwoDimensions", Send, {L"--value", L"grid[[\"a\", \"b\"], [\"c\", \"d\"]]"}, 3, "two-dimensional"},
    {"BoundsFromOne", Send, {L"--value", L"@1[\"a\", \"b\"]"}, 3, "no element 0 (its bounds are 1..2)"},
    {"SingleElement", Send, {L"--value", L"[\"only one\"]"}, 3, "no element 1 (its bounds are 0..0)"},
    {"EmptyArray", Send, {L"--value", L"[]"}, 3, "the array is empty"},
    {"NotAnArray", Send, {L"--value", L"\"text\""}, 3, "the value is a text, not an array"},
    {"AnySendsItAnyway", Send, {L"--any", L"--value", L"[\"x\", null]", L"--pipe", L"{pipe}"}, 0, "sent 1 datagram"},
    // Where values come from
    {"IsoDateTime", Send, {L"--value", L"[\"when\", date:2024-01-01T10:30:00]", L"--pipe", L"{pipe}"}, 0,
     "sent 1 datagram"},
    {"ValueFile", Send, {L"--value-file", L"value.txt", L"--pipe", L"{pipe}"}, 0, "sent 1 datagram"},
    {"ValueFromStandardInput", Send, {L"--value-file", L"-", L"--pipe", L"{pipe}"}, 0, "sent 1 datagram",
     "[\"stdin\", 2]\n"},
    {"ValueFileMissing", Send, {L"--value-file", L"missing.txt"}, 2, "cannot open missing.txt: system error 2: "},
    // Where they go
    {"NoServer", Send, {L"hello", L"world", L"--pipe", L"{nopipe}", L"--timeout", L"500"}, 1,
     "cannot connect to {nopipe}: no server is listening"},
    {"FileIsNotAPipe", Send, {L"hi", L"there", L"--pipe", L"{file}"}, 4, "not a pipe"},
    {"PipeNameLeadingToAFile", Send, {L"hi", L"there", L"--pipe", L"\\\\.\\pipe\\..\\{file}"}, 4, "not a pipe"},
    // A server that stops reading: the write time-out ends the run, not a hang.
    {"WriteTimeout", Send, {L"a", L"b", L"-n", L"1000000", L"--timeout", L"300", L"--pipe", L"{pipe}"}, 1,
     "the server did not take the datagram in time; it may or may not have been read"},
    {"CtrlCDuringRepeat", Send, {L"a", L"b", L"-n", L"1000000", L"--pipe", L"{pipe}"}, 130, "interrupted: sent ",
     nullptr, true},
    // The console host
    {"HostHelp", Host, {L"--help"}, 0, "usage: veltrane-host"},
    {"HostDllByFullPath", Host, {L"--dll", L"{dir}\\lib\\Veltrane_Native.dll", L"--seconds", L"1"}, 0,
     "version 3.0.7.44"},
    {"HostDllFromCurrentFolder", Host, {L"--dll", L"lib\\Veltrane_Native.dll", L"--seconds", L"1"}, 0,
     "version 3.0.7.44"},
    {"HostDllMissing", Host, {L"--dll", L"NoSuchLibrary.dll", L"--seconds", L"1"}, 1,
     "NoSuchLibrary.dll: system error 126: "},
    {"HostCountZero", Host, {L"--count", L"0"}, 2, "--count needs a number"},
    {"HostSecondsWithoutValue", Host, {L"--seconds"}, 2, "--seconds needs a value"},
    {"HostUnknownArgument", Host, {L"--bogus"}, 2, "unknown argument --bogus"},
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

const std::string Precious = "precious bytes\r\n\x01\x02\x03";

std::wstring Replace(std::wstring text, const std::wstring& from, const std::wstring& to) {
    for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string ToUtf8(const std::wstring& w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::string ReadFileBytes(const std::wstring& path) {
    veltrane::win::TUniqueFile f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, 0, nullptr));
    std::string out;
    char buf[4096];
    DWORD n = 0;
    while (f && ReadFile(f.get(), buf, sizeof buf, &n, nullptr) && n > 0)
        out.append(buf, n);
    return out;
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    veltrane::win::TUniqueFile f(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD n = 0;
    ASSERT_TRUE(f && WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
}

class ToolCases : public testing::TestWithParam<ToolCase> {
protected:
    static void SetUpTestSuite() {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        dir_ = std::wstring(temp) + L"veltrane-tool-cases-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(dir_.c_str(), nullptr);
        CreateDirectoryW((dir_ + L"\\lib").c_str(), nullptr);
        CopyFileW((veltrane::hostkit::ExecutableFolder() + L"Veltrane_Native.dll").c_str(),
                  (dir_ + L"\\lib\\Veltrane_Native.dll").c_str(), FALSE);
        WriteFileBytes(dir_ + L"\\value.txt", "\xEF\xBB\xBF[\"\xD0\xB8\xD0\xB7 \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB\xD0\xB0\", 1.5]\r\n");
    }
    static void TearDownTestSuite() {
        for (const wchar_t* f : {L"\\lib\\Veltrane_Native.dll", L"\\value.txt", L"\\victim.txt"})
            DeleteFileW((dir_ + f).c_str());
        RemoveDirectoryW((dir_ + L"\\lib").c_str());
        RemoveDirectoryW(dir_.c_str());
    }
    static std::wstring dir_;
};
std::wstring ToolCases::dir_;

TEST_P(ToolCases, ExitCodeAndMessage) {
    const ToolCase& c = GetParam();
    const std::wstring file = dir_ + L"\\victim.txt";
    WriteFileBytes(file, Precious);
    std::optional<TestPipeServer> server;
    server.emplace(UniquePipeName("cases"));
    const std::wstring noPipe = Widen(UniquePipeName("nobody"));

    auto expand = [&](const std::wstring& text) {
        std::wstring a = Replace(text, L"{pipe}", Widen(server->Name()));
        a = Replace(a, L"{nopipe}", noPipe);
        a = Replace(a, L"{file}", file);
        return Replace(a, L"{dir}", dir_);
    };
    std::vector<std::wstring> args;
    bool usesFile = false, usesPipe = false;
    for (const std::wstring& a : c.args) {
        usesFile |= a.find(L"{file}") != std::wstring::npos;
        usesPipe |= a.find(L"{pipe}") != std::wstring::npos;
        args.push_back(expand(a));
    }
    RunOptions options;
    options.folder = dir_;
    if (c.input)
        options.input = c.input;
    bool ctrlC = false;
    if (c.interrupt)
        options.whileRunning = [&](DWORD processId) {
            // Once sending is under way; the server then stops reading, so the sender may well be
            // blocked in a write when Ctrl-C comes.
            if (server->ReadMessage(ReadMs))
                ctrlC = SendCtrlC(processId);
        };

    const ProcessResult r = RunProgram(c.tool, args, RunMs, options);
    const std::string printed = r.out + r.err;
    ASSERT_FALSE(r.timedOut) << printed;
    EXPECT_EQ(r.exitCode, c.exitCode) << printed;
    EXPECT_THAT(printed, testing::HasSubstr(ToUtf8(expand(Widen(c.fragment)))));
    // A system error is never a bare number.
    EXPECT_FALSE(std::regex_search(printed, std::regex("system error [0-9]+(?![0-9]|: [^ ])"))) << printed;
    if (c.exitCode != 0) {
        EXPECT_THAT(r.out, testing::Not(testing::HasSubstr("sent "))) << "a refusal reported as sent";
    }
    if (usesFile) {
        EXPECT_EQ(ReadFileBytes(file), Precious) << "the file was written to";
    }
    if (usesPipe && c.exitCode == 0) {
        EXPECT_TRUE(server->ReadMessage(ReadMs)) << "nothing arrived";
    }
    if (c.interrupt) {
        EXPECT_TRUE(ctrlC) << "Ctrl-C could not be sent";
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolCases, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.name); });

}  // namespace
