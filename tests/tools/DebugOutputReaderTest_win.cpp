// veltrane-host's reader of the process's own debug output: what OutputDebugStringW writes in
// this process comes back as lines, under wine as on Windows.
#include <gtest/gtest.h>
#include <windows.h>

#include "DebugOutputReader_win.h"

namespace {

TEST(DebugOutputReader, ReadsWhatThisProcessWrites) {
    veltrane::host::DebugOutputReader reader;
    ASSERT_TRUE(reader.Reading());
    OutputDebugStringW(L"Veltrane_Native: slot 1, pipe \\\\.\\PIPE\\X: first\n");
    OutputDebugStringW(L"second");
    std::vector<std::string> got;
    for (int i = 0; i < 200 && got.size() < 2; ++i) {  // x 50 ms
        for (std::string& line : reader.Take())
            got.push_back(std::move(line));
        Sleep(50);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"Veltrane_Native: slot 1, pipe \\\\.\\PIPE\\X: first", "second"}));
}

}  // namespace
