// The datagram layer when something fails on the host's thread: no memory to append a chunk,
// and wake-ups that cannot be posted. Nothing may be stranded: the failing connection is
// broken and closed, every other connection goes on, and the next dispatch always comes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "DatagramBytes.h"
#include "FaultPlan.h"
#include "transport/npCommonUnit.h"

namespace veltrane {
namespace {

using namespace veltrane::testing;
using ::testing::ElementsAre;
using transport::TFaultPoint;

class TFailureUnit : public TnpBaseUnit {
public:
    TFailureUnit() {
        SetOnData([this](const Value& v, int32_t, int64_t) {
            got.push_back(MessageOf(v));
            if (pauseOn == MessageOf(v)) PauseDelivery();
        });
        // A wake-up that the test can make fail, as a post to a full message queue does.
        Handoff().SetWake([this] {
            ++posts;
            return !postsFail.load();
        });
    }
    void OnConnectionBroken(uint64_t c) override { broken.push_back(c); }
    void Feed(uint64_t connection, const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(Handoff().PushData(connection, bytes.data(), bytes.size()));
    }
    // Pushes whole datagrams in read-sized chunks until `bytes` are queued; answers their messages.
    std::vector<std::u16string> FeedMany(size_t bytes) {
        std::vector<std::u16string> sent;
        std::vector<uint8_t> chunk;
        for (size_t pushed = 0; pushed < bytes; pushed += chunk.size()) {
            chunk.clear();
            while (chunk.size() < 16 * 1024) {
                sent.push_back(u"m" + UIntText(sent.size()));
                const auto d = Datagram(sent.back());
                chunk.insert(chunk.end(), d.begin(), d.end());
            }
            Feed(1, chunk);
        }
        return sent;
    }
    // Runs the wake-up timer while it is armed, as the window would.
    void RunWakeTimer() {
        for (int i = 0; i < 1000 && WakeTimerArmed(); ++i) WakeTimerTick();
    }

    std::vector<std::u16string> got;
    std::vector<uint64_t> broken;
    std::u16string pauseOn;
    std::atomic<int> posts{0};
    std::atomic<bool> postsFail{false};
};

std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from, size_t to) {
    return {v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(to)};
}

TEST(FailurePaths, AppendWithoutMemoryBreaksThatConnectionOnlyAndTheNextPushWakesAgain) {
    // Guards: a popped chunk is not lost mid-stream (later bytes would decode as garbage), and
    // the batch does not stay claimed, so a later push still wakes the host's thread.
    TFailureUnit u;
    TFaultPlan faults;
    const auto lost = Datagram(u"lost"), two = Datagram(u"two-a");
    u.Feed(1, Slice(lost, 0, 10));
    u.Feed(2, two);
    faults.Fail(TFaultPoint::AssemblerAppend, 1);  // connection 1's chunk is taken first
    u.WMDataAvailable();
    EXPECT_EQ(faults.Hits(), 1);
    EXPECT_THAT(u.broken, ElementsAre(1u)) << "the server closes the connection with a hole in its stream";
    EXPECT_THAT(u.got, ElementsAre(u"two-a")) << "the other connection goes on in the same dispatch";

    const int postsBefore = u.posts;
    u.Feed(1, Concat({Slice(lost, 10, lost.size()), Datagram(u"after-hole")}));
    u.Feed(2, Datagram(u"two-b"));
    EXPECT_EQ(u.posts, postsBefore + 1) << "the next push must wake the host's thread";
    u.WMDataAvailable();
    EXPECT_THAT(u.got, ElementsAre(u"two-a", u"two-b")) << "nothing of the broken stream is delivered";

    u.Handoff().PushClosed(1);
    u.Handoff().PushClosed(2);
    u.WMDataAvailable();
    EXPECT_EQ(u.Handoff().QueuedBytes(), 0u);
    EXPECT_EQ(u.Assembler().TotalBufferedBytes(), 0u);
    EXPECT_EQ(u.Assembler().ConnectionCount(), 0u);
    EXPECT_FALSE(u.Assembler().IsBroken(1)) << "the mark goes with the connection";
}

TEST(FailurePaths, RepostAfterTheQuotaThatFailsFallsBackToTheWakeUpTimer) {
    // Guards: when the dispatch yields at its quota and its re-post fails, delivery goes on.
    TFailureUnit u;
    const auto sent = u.FeedMany(4 * transport::kDispatchByteQuota);
    u.postsFail = true;
    u.WMDataAvailable();
    ASSERT_LT(u.got.size(), sent.size()) << "one dispatch drained everything";
    EXPECT_TRUE(u.WakeTimerArmed());
    u.RunWakeTimer();
    EXPECT_EQ(u.got, sent);
    EXPECT_FALSE(u.WakeTimerArmed()) << "the timer runs only while a wake-up is missing";
    EXPECT_EQ(u.Handoff().QueuedChunks(), 0u);

    u.postsFail = false;  // drained to the end: the next push posts again
    const int postsBefore = u.posts;
    u.Feed(1, Datagram(u"later"));
    EXPECT_EQ(u.posts, postsBefore + 1);
}

TEST(FailurePaths, ResumeWhosePostFailsStillDrains) {
    TFailureUnit u;
    u.pauseOn = u"pause";
    u.Feed(1, Concat({Datagram(u"pause"), Datagram(u"held")}));
    u.WMDataAvailable();
    ASSERT_THAT(u.got, ElementsAre(u"pause"));
    u.postsFail = true;
    u.ResumeDelivery();
    ASSERT_TRUE(u.WakeTimerArmed());
    u.RunWakeTimer();
    EXPECT_THAT(u.got, ElementsAre(u"pause", u"held"));
}

}  // namespace
}  // namespace veltrane
