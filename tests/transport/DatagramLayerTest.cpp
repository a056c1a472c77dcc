// The datagram layer without pipes: framing, per-connection reassembly, decoding, delivery,
// pausing, and answer matching. Runs natively under ASan/UBSan and under wine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "DatagramBytes.h"
#include "transport/npCommonUnit.h"
#include "transport/npServerUnit.h"

namespace veltrane {
namespace {

using namespace veltrane::testing;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A unit that records what it delivers, what it sends and which connections it found broken.
class TRecordingUnit : public TnpBaseUnit {
public:
    // One record per handler call: the decoded message, the header's data type and its packet
    // number.
    struct TDelivery {
        std::u16string Message;
        int32_t DataType;
        int64_t PacketNumber;
    };
    TRecordingUnit() {
        // The handler throws before recording, so a datagram matching throwOn is never recorded; a
        // pause happens after recording, so the datagram that triggers it counts as delivered.
        SetOnData([this](const Value& v, int32_t type, int64_t pn) {
            if (throwOn == MessageOf(v)) throw Exception(u"handler failed");
            delivered.push_back({MessageOf(v), type, pn});
            if (pauseOn == MessageOf(v)) PauseDelivery();
        });
    }
    std::vector<std::u16string> Messages() const {
        std::vector<std::u16string> m;
        for (const auto& d : delivered) m.push_back(d.Message);
        return m;
    }
    // Every outgoing datagram is captured, and the transport's result is taken from sendResult;
    // with echo on, an answer with the same packet number is pushed on connection 77, as if it
    // arrived while the sender waits.
    int32_t SendBuffer(const void* p, int32_t n) override {
        sent.emplace_back(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        if (echo) {  // the peer answers at once with the same packet number
            TDatagramHeader h = ReadDatagramHeader(p);
            auto answer = Datagram(u"answer", u"x", h.PacketNumber);
            Handoff().PushData(77, answer.data(), answer.size());
        }
        return sendResult;
    }
    void OnConnectionBroken(uint64_t c) override { broken.push_back(c); }

    // Feed asserts that the handoff accepted the bytes, so a refused push fails the test at the
    // point of feeding.
    void Feed(uint64_t connection, const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(Handoff().PushData(connection, bytes.data(), bytes.size()));
    }

    std::vector<TDelivery> delivered;
    std::vector<std::vector<uint8_t>> sent;
    std::vector<uint64_t> broken;
    std::u16string throwOn, pauseOn;
    int32_t sendResult = 0;
    bool echo = false;
};

// Slice copies the half-open range [from, to).
std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from, size_t to) {
    return std::vector<uint8_t>(v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(to));
}

// ---- receiving: chunk boundaries, one connection ----

struct TChunkCase {
    const char* name;
    std::vector<std::vector<uint8_t>> chunks;     // fed one by one, each followed by a dispatch
    std::vector<std::vector<std::u16string>> after;  // messages delivered after each dispatch
};

class ChunkBoundaries : public ::testing::TestWithParam<TChunkCase> {};

// Each chunk goes to connection 1 and is followed by one dispatch; after[i] lists every message
// delivered so far, not only the new ones.
TEST_P(ChunkBoundaries, DeliversEachDatagramOnceInOrder) {
    TRecordingUnit u;
    const auto& c = GetParam();
    for (size_t i = 0; i < c.chunks.size(); ++i) {
        u.Feed(1, c.chunks[i]);
        u.WMDataAvailable();
        EXPECT_THAT(u.Messages(), ElementsAreArray(c.after[i])) << "after chunk " << i;
    }
}

const auto A = Datagram(u"a");
const auto B = Datagram(u"b");
const auto AB = Concat({A, B});
// NotAValue has container byte 0, Undecodable has a payload that does not decode, and EmptyPayload
// has no payload at all; each must be dropped without disturbing its neighbours.
const auto NotAValue = RawDatagram({1, 2, 3}, 0, 0, /*container*/ 0);
const auto Undecodable = RawDatagram({0xEE, 0xEE, 0xEE});
const auto EmptyPayload = RawDatagram({});

// The split case's first chunk is only 10 bytes, shorter than the 24-byte header, so framing must
// wait before it can even read the size.
INSTANTIATE_TEST_SUITE_P(
    Transport, ChunkBoundaries,
    ::testing::Values(
        TChunkCase{"TwoDatagramsInOneChunk", {AB}, {{u"a", u"b"}}},
        TChunkCase{"OneDatagramOverThreeChunksOneShorterThanHeader",
                   {Slice(A, 0, 10), Slice(A, 10, 30), Slice(A, 30, A.size())},
                   {{}, {}, {u"a"}}},
        TChunkCase{"ChunkCompletesOneAndBeginsNext",
                   {Slice(AB, 0, A.size() + 5), Slice(AB, A.size() + 5, AB.size())},
                   {{u"a"}, {u"a", u"b"}}},
        TChunkCase{"ContainerDataZeroIsSkipped", {Concat({NotAValue, A})}, {{u"a"}}},
        TChunkCase{"UndecodablePayloadLosesOnlyItself", {Concat({A, Undecodable, B})}, {{u"a", u"b"}}},
        TChunkCase{"EmptyPayloadIsDroppedNextDelivered", {Concat({EmptyPayload, B})}, {{u"b"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DatagramLayer, HeaderFieldsReachTheHandler) {
    TRecordingUnit u;
    // The packet number 0x0001000000000005 has bits set above 32, so delivering it intact shows
    // the full 64 bits reach the handler.
    u.Feed(1, Datagram(u"a", u"d", 0x0001000000000005, 189));
    u.WMDataAvailable();
    ASSERT_EQ(u.delivered.size(), 1u);
    EXPECT_EQ(u.delivered[0].DataType, 189);
    EXPECT_EQ(u.delivered[0].PacketNumber, 0x0001000000000005);
}

TEST(DatagramLayer, HandlerExceptionLosesOnlyThatDatagram) {
    TRecordingUnit u;
    u.throwOn = u"a";
    u.Feed(1, Concat({A, B}));
    // The handler's exception is caught inside the delivery loop; only a is lost, and b is still
    // delivered.
    u.WMDataAvailable();  // must not throw
    EXPECT_THAT(u.Messages(), ElementsAre(u"b"));
}

// A host may end the component, and with it the unit, from inside the event the handler raises:
// the delivery loop must then return without touching the unit (ASan sees any use after free).
TEST(DatagramLayer, HandlerThatDestroysTheUnitEndsDeliveryCleanly) {
    // The unit is on the heap because the handler deletes it; calls staying at 1 shows b is not
    // delivered after the deletion.
    auto* u = new TnpBaseUnit();
    int calls = 0;
    u->SetOnData([&](const Value&, int32_t, int64_t) {
        ++calls;
        delete u;
    });
    const auto bytes = Concat({A, B});
    ASSERT_TRUE(u->Handoff().PushData(1, bytes.data(), bytes.size()));
    u->WMDataAvailable();
    EXPECT_EQ(calls, 1);
}

TEST(DatagramLayer, WithoutHandlerBytesAreDroppedButFramingIsKept) {
    TRecordingUnit u;
    u.SetOnData(nullptr);
    // With no handler, a is dropped, but the first three bytes of b stay in reassembly; once a
    // handler is set, the rest of b completes it.
    u.Feed(1, Slice(AB, 0, A.size() + 3));  // a, and the start of b
    u.WMDataAvailable();
    u.SetOnData([&](const Value& v, int32_t, int64_t) { u.delivered.push_back({MessageOf(v), 0, 0}); });
    u.Feed(1, Slice(AB, A.size() + 3, AB.size()));
    u.WMDataAvailable();
    EXPECT_THAT(u.Messages(), ElementsAre(u"b"));
}

// ---- receiving: several connections ----

TEST(DatagramLayer, InterleavedSplitDatagramsOfTwoConnectionsStayApart) {
    // Guards: every connection has its own buffer; client 1's first half never meets client 2's.
    TRecordingUnit u;
    // The split points are 20 and 30 bytes, one inside the 24-byte header and one past it, and the
    // halves of the two connections are fed alternately.
    const auto one = Datagram(u"from-1", u"xxxxxxxxxxxxxxxx");
    const auto two = Datagram(u"from-2", u"yyyyyyyyyyyyyyyyyyyyyyyyyy");
    u.Feed(1, Slice(one, 0, 20));
    u.Feed(2, Slice(two, 0, 30));
    u.Feed(1, Slice(one, 20, one.size()));
    u.Feed(2, Slice(two, 30, two.size()));
    u.WMDataAvailable();
    EXPECT_THAT(u.Messages(), ElementsAre(u"from-1", u"from-2"));
}

TEST(DatagramLayer, ClosedConnectionDiscardsItsIncompleteBytes) {
    TRecordingUnit u;
    u.Feed(1, Slice(A, 0, A.size() - 1));
    // The closed marker throws away connection 1's unfinished a; b on connection 2 is still
    // delivered.
    u.Handoff().PushClosed(1);
    u.Feed(2, B);
    u.WMDataAvailable();
    EXPECT_THAT(u.Messages(), ElementsAre(u"b"));
}

struct TBadSizeCase {
    const char* name;
    int32_t dataSize;
    bool broken;
};

class DataSizeLimits : public ::testing::TestWithParam<TBadSizeCase> {};

TEST_P(DataSizeLimits, ImpossibleSizeBreaksOnlyThatConnection) {
    // Guards: 24 + DataSize <= 0 breaks the stream instead of spinning; a huge size does not grow
    // the buffer without end.
    TRecordingUnit u;
    // The header's size field is set directly: -24 makes the whole datagram zero bytes long, -2
    // makes it shorter than its header, and one past kMaxDatagramPayload is over the limit; at
    // exactly the limit, the connection just waits for a payload that never comes.
    const auto bad = RawDatagram({}, 0, 0, kContainerValue, GetParam().dataSize);
    u.Feed(1, Concat({bad, A}));
    u.Feed(2, B);
    u.Feed(1, A);  // whatever follows on a broken connection is not framed
    u.WMDataAvailable();
    if (GetParam().broken) {
        EXPECT_THAT(u.broken, ElementsAre(1u));
        EXPECT_THAT(u.Messages(), ElementsAre(u"b"));
    } else {
        EXPECT_TRUE(u.broken.empty());
        EXPECT_THAT(u.Messages(), ElementsAre(u"b"));  // still waiting for its payload
    }
}

INSTANTIATE_TEST_SUITE_P(Transport, DataSizeLimits,
                         ::testing::Values(TBadSizeCase{"Minus24", -24, true}, TBadSizeCase{"Minus2", -2, true},
                                           TBadSizeCase{"IntMin", INT32_MIN, true},
                                           TBadSizeCase{"JustPastLimit", kMaxDatagramPayload + 1, true},
                                           TBadSizeCase{"AtLimit", kMaxDatagramPayload, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- pausing ----

TEST(DatagramLayer, PauseInsideHandlerKeepsTheRestInOrderUntilResume) {
    TRecordingUnit u;
    // Pausing on "2" holds back "3" on the same connection and "4" on connection 2, and after
    // resume they arrive in their original order.
    u.pauseOn = u"2";
    u.Feed(1, Concat({Datagram(u"1"), Datagram(u"2"), Datagram(u"3")}));
    u.Feed(2, Datagram(u"4"));
    u.WMDataAvailable();
    EXPECT_THAT(u.Messages(), ElementsAre(u"1", u"2"));
    u.WMDataAvailable();  // a stray wake-up while paused delivers nothing
    EXPECT_THAT(u.Messages(), ElementsAre(u"1", u"2"));
    u.pauseOn.clear();
    u.ResumeDelivery();
    u.WMDataAvailable();
    EXPECT_THAT(u.Messages(), ElementsAre(u"1", u"2", u"3", u"4"));
}

// ---- sending ----

TEST(DatagramLayer, FirstPacketNumbersAndHeaderOfSentDatagrams) {
    TRecordingUnit u;
    // A nonzero transport result is returned at once, even by the send that asks for an answer, so
    // no answer timeout is waited out.
    u.sendResult = 7;  // a transport failure code is passed through without waiting
    Value answer;
    EXPECT_EQ(u.SendDatagramm(MessageArray(u"m", u"d"), 5565, nullptr, 0), 7);
    EXPECT_EQ(u.SendDatagramm(MessageArray(u"m", u"d"), 1, &answer, 0), 7);
    EXPECT_EQ(u.SendDatagramm(MessageArray(u"m", u"d"), 1, nullptr, 12345), 7);
    ASSERT_EQ(u.sent.size(), 3u);
    // The first send, whose second argument is 5565, still carries data type 189, container 1,
    // lead byte 2 and packet number 0.
    const auto h0 = ReadDatagramHeader(u.sent[0].data());
    EXPECT_EQ(h0.LeadByte, 2);
    EXPECT_EQ(h0.PacketNumber, 0);
    EXPECT_EQ(h0.DataType, 189);
    EXPECT_EQ(h0.ContainerData, 1);
    // The header is 24 bytes, so DataSize equals the whole datagram's length minus 24, and what
    // follows the header is the encoded value.
    EXPECT_EQ(h0.DataSize, static_cast<int32_t>(u.sent[0].size()) - 24);
    EXPECT_EQ(Slice(u.sent[0], 24, u.sent[0].size()), Encode(MessageArray(u"m", u"d")));
    // 281474976710656 is 2^48; a send that asks for an answer gets 2^48 plus the counter, which
    // starts at 1, so afterwards NextPacketNumber reads 2.
    EXPECT_EQ(ReadDatagramHeader(u.sent[1].data()).PacketNumber, 281474976710656 + 1);
    EXPECT_EQ(ReadDatagramHeader(u.sent[2].data()).PacketNumber, 12345);  // sent unchanged
    EXPECT_EQ(u.NextPacketNumber(), 2);
    EXPECT_EQ(u.WaitAnswerList().Count(), 0);
}

TEST(DatagramLayer, PlainUnitHasNoTransport) {
    TnpBaseUnit u;
    Value answer;
    // The base unit's send returns -1, and no entry is left on the wait list.
    EXPECT_EQ(u.SendDatagramm(MessageArray(u"m", u"d"), 0, &answer, 0), -1);  // and no answer wait
    EXPECT_EQ(u.WaitAnswerList().Count(), 0);
}

TEST(DatagramLayer, UnencodableValueIsMinusTwo) {
    TRecordingUnit u;
    // A value that cannot be encoded yields -2 before anything is sent.
    EXPECT_EQ(u.SendDatagramm(Value::Opaque(vt::Dispatch), 0, nullptr, 0), -2);
    EXPECT_TRUE(u.sent.empty());
}

TEST(DatagramLayer, AnswerIsReturnedAndDeliveredToo) {
    TRecordingUnit u;
    u.echo = true;
    Value answer;
    // The echoed answer is both returned through the answer value and passed to the handler, and
    // its wait entry is removed.
    EXPECT_EQ(u.SendDatagramm(MessageArray(u"q", u"d"), 0, &answer, 0), 0);
    EXPECT_EQ(MessageOf(answer), u"answer");
    EXPECT_THAT(u.Messages(), ElementsAre(u"answer"));
    EXPECT_EQ(u.WaitAnswerList().Count(), 0);
}

TEST(DatagramLayer, UnansweredRequestGivesMinusThreeAfterTheTimeout) {
    // Nothing at all arrives for the thread: the wait must still end.
    TRecordingUnit u;
    Value answer;
    const auto t0 = std::chrono::steady_clock::now();
    // With nothing arriving, the wait ends on its timeout, which must be at least about 2.9 s,
    // returns -3 and removes the entry.
    EXPECT_EQ(u.SendDatagramm(MessageArray(u"q", u"d"), 0, &answer, 0), -3);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2900));
    EXPECT_EQ(u.WaitAnswerList().Count(), 0);
}

// ---- wait list and pipe name ----

TEST(WaitAnswerList, OneItemPerNumberAndAnswersOnlyWhenPresent) {
    // A repeated AddWait for the same number keeps one item; a failed GetAnswerData leaves `out`
    // unchanged; an answer for a number nobody waits on is ignored; a successful take removes the
    // item.
    TWaitAnswerList l;
    l.AddWait(5);
    l.AddWait(5);
    l.AddWait(6);
    EXPECT_EQ(l.Count(), 2);
    Value out = Value::Integer(vt::I4, 1);
    EXPECT_FALSE(l.GetAnswerData(5, out));
    EXPECT_EQ(out, Value::Integer(vt::I4, 1));
    l.AddAnswerData(7, Value::Integer(vt::I4, 9));  // nobody waits: nothing happens
    l.AddAnswerData(5, Value::Integer(vt::I4, 2));
    EXPECT_TRUE(l.GetItem(0).AnswerPresent);
    EXPECT_TRUE(l.GetAnswerData(5, out));
    EXPECT_EQ(out, Value::Integer(vt::I4, 2));
    EXPECT_EQ(l.Count(), 1);
    EXPECT_THROW(l.GetItem(1), Exception);
}

TEST(PipeName, SessionDigitsFollowTheNameDirectly) {
    // The session id follows the name with no separator; kUnknownSessionId is expected to give the
    // digits 9999.
    EXPECT_EQ(BuildPipeName(1), u"\\\\.\\PIPE\\VeltraneAxNative1");
    EXPECT_EQ(BuildPipeName(kUnknownSessionId), u"\\\\.\\PIPE\\VeltraneAxNative9999");
    TnpBaseUnit u;
    EXPECT_EQ(PipeName(), BuildPipeName(CurrentSessionId()));
}

}  // namespace
}  // namespace veltrane
