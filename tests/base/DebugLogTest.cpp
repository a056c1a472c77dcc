/*
 * Tests a log writer that passes a few lines per time window and counts the rest, driven by a
 * clock the test advances by hand. Each LimitedWriter builds the writer over its own clock and
 * sink, so a test sees exactly what got through. When a later window begins, its first write emits
 * one "N more suppressed" line and then the line itself. The last test first calls BaseUnitInit
 * and BaseServicesInit, adds the writer to the process logger, and checks the output after
 * BaseServicesDone.
 */
#include "base/DebugLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/BaseLogger.h"
#include "base/BaseServices.h"
#include "base/BaseUnit.h"
#include "base/WideString.h"

namespace veltrane {
namespace {

// A writer on a hand-driven clock, recording what reaches its sink.
struct LimitedWriter {
    // The writer reads this field through its clock lambda; tests move time by adding to it rather
    // than by sleeping.
    uint64_t now = 1'000'000;
    std::vector<std::string> lines;
    // Both lambdas capture this, so the writer reads now and fills lines of this very object.
    InterfacePtr<TRateLimitedLogWriter> writer{new TRateLimitedLogWriter(
        [this] { return now; }, [this](const std::u16string& s) { lines.push_back(Utf16ToUtf8(s)); })};

    void Write(int n, const std::u16string& text = u"line") {
        for (int i = 0; i < n; ++i) writer->Write(text, llWarning);
    }
};

TEST(RateLimitedLogWriter, PassesAFewLinesAWindowThenOneSuppressedCount) {
    LimitedWriter w;
    // All 1000 lines arrive at one clock value: kLogLinesPerWindow pass and the other 1000 -
    // kLogLinesPerWindow are only counted.
    w.Write(1000);
    EXPECT_EQ(w.lines, std::vector<std::string>(kLogLinesPerWindow, "line"));

    // Moving the clock by exactly one window length starts a new window, so the next write adds
    // two lines: the count note, then "next".
    w.now += kLogWindowMs;
    w.writer->Write(u"next", llWarning);
    ASSERT_EQ(w.lines.size(), kLogLinesPerWindow + 2);
    EXPECT_EQ(w.lines[kLogLinesPerWindow], std::to_string(1000 - kLogLinesPerWindow) + " more suppressed");
    EXPECT_EQ(w.lines.back(), "next");
}

TEST(RateLimitedLogWriter, AQuietChannelPassesEveryLineWithoutANote) {
    LimitedWriter w;
    for (int i = 0; i < 20; ++i) {
        // Exactly the limit in each window, so nothing is suppressed and no note appears in any of
        // the 20 windows.
        w.Write(kLogLinesPerWindow);
        w.now += kLogWindowMs;
    }
    EXPECT_EQ(w.lines.size(), 20 * kLogLinesPerWindow);
    for (const auto& l : w.lines) EXPECT_EQ(l, "line");
}

TEST(RateLimitedLogWriter, TheWindowCountsFromItsFirstLineNotFromTheLastSuppressed) {
    LimitedWriter w;
    // Three lines over the limit are suppressed; one more just before the window ends makes four,
    // and the write at exactly one window after the window's first line reports "4 more
    // suppressed".
    w.Write(kLogLinesPerWindow + 3);
    w.now += kLogWindowMs - 1;
    w.Write(1);  // still the same window: suppressed
    w.now += 1;
    w.Write(1);
    ASSERT_EQ(w.lines.size(), kLogLinesPerWindow + 2);
    EXPECT_EQ(w.lines[kLogLinesPerWindow], "4 more suppressed");
}

// LogWarning reaches a writer on the process's logger at the logger's default level.
TEST(RateLimitedLogWriter, LogWarningReachesTheProcessLogger) {
    BaseUnitInit();
    ASSERT_TRUE(BaseServicesInit());
    LimitedWriter w;
    auto* logger = dynamic_cast<TBaseLogger*>(TBaseLogger::Singleton());
    ASSERT_NE(logger, nullptr);
    // The logger gets its own InterfacePtr to the same writer that the test reads from.
    logger->AddWriter(InterfacePtr<ILogWriter>(w.writer.get()));
    // Backslashes and the colon must reach the sink unchanged.
    LogWarning(u"slot 3, pipe \\\\.\\PIPE\\X: something");
    BaseServicesDone();
    EXPECT_EQ(w.lines, std::vector<std::string>{"slot 3, pipe \\\\.\\PIPE\\X: something"});
}

}  // namespace
}  // namespace veltrane
