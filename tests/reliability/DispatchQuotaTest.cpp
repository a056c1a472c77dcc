// One data message must not keep the host's thread for as long as clients keep sending: it
// takes a bounded share of the hand-off, posts itself again and returns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DatagramBytes.h"
#include "transport/npCommonUnit.h"

namespace veltrane {
namespace {

using namespace veltrane::testing;

TEST(DispatchQuota, OneDispatchYieldsAndTheNextContinuesInOrder) {
    TnpBaseUnit unit;
    std::vector<std::u16string> got;
    unit.SetOnData([&](const Value& v, int32_t, int64_t) { got.push_back(MessageOf(v)); });
    // Four times the quota, in read-sized chunks of whole datagrams, from two connections.
    std::vector<uint8_t> chunk;
    int made = 0;
    std::vector<std::u16string> expected;
    size_t pushed = 0;
    while (pushed < 4 * transport::kDispatchByteQuota) {
        chunk.clear();
        while (chunk.size() < 16 * 1024) {
            const std::u16string m = u"m" + UIntText(static_cast<uint64_t>(made++));
            const auto d = Datagram(m);
            chunk.insert(chunk.end(), d.begin(), d.end());
            expected.push_back(m);
        }
        ASSERT_TRUE(unit.Handoff().PushData(1 + (pushed / chunk.size()) % 2, chunk.data(), chunk.size()));
        pushed += chunk.size();
    }
    unit.WMDataAvailable();
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), expected.size()) << "one dispatch drained everything";
    EXPECT_GT(unit.Handoff().QueuedChunks(), 0u);
    int dispatches = 1;
    while (unit.Handoff().QueuedChunks() != 0 && dispatches < 100) {
        unit.WMDataAvailable();
        ++dispatches;
    }
    EXPECT_GE(dispatches, 4);
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace veltrane
