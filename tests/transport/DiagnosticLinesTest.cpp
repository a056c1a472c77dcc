// The anomaly lines of the datagram layer: every datagram it drops and every connection it
// closes yields one line naming the client's slot and the pipe, and a hostile client's flood of
// bad datagrams yields only a bounded number of lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CapturedLog.h"
#include "DatagramBytes.h"
#include "FaultPlan.h"
#include "base/BaseServices.h"
#include "base/BaseUnit.h"
#include "transport/npCommonUnit.h"

namespace veltrane {
namespace {

using namespace veltrane::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint64_t kConnection = 7;
constexpr int32_t kSlot = 3;

// "pipe \\.\PIPE\VeltraneAxNative<session>, slot 3: " + what
std::string ClientLine(const std::string& what, int32_t slot = kSlot) {
    return "pipe " + Utf16ToUtf8(PipeName()) + ", slot " + (slot ? std::to_string(slot) : "?") + ": " + what;
}

class TLineUnit : public TnpBaseUnit {
public:
    TLineUnit() {
        SetOnData([this](const Value& v, int32_t, int64_t) {
            const std::u16string m = MessageOf(v);
            if (m == u"report") ReportDropped(u"the handler's own reason");
            if (m == u"throw" || m == u"report") throw Exception(u"handler failed");
            got.push_back(m);
        });
        ConnectionSlots().Name(kConnection, kSlot);
    }
    void OnConnectionBroken(uint64_t c) override { broken.push_back(c); }
    void Feed(const std::vector<uint8_t>& bytes, uint64_t c = kConnection) {
        ASSERT_TRUE(Handoff().PushData(c, bytes.data(), bytes.size()));
    }
    std::vector<std::u16string> got;
    std::vector<uint64_t> broken;
};

class DiagnosticLines : public ::testing::Test {
protected:
    void SetUp() override {
        BaseUnitInit();
        ASSERT_TRUE(BaseServicesInit());
        log_ = std::make_unique<TCapturedLog>();
    }
    void TearDown() override {
        log_.reset();
        BaseServicesDone();
    }
    std::unique_ptr<TCapturedLog> log_;
};

std::vector<uint8_t> WithLeadByte(std::vector<uint8_t> d, uint8_t lead) {
    d[0] = lead;
    return d;
}

std::vector<uint8_t> Truncated() {
    const auto payload = Encode(MessageArray(u"ab", u"cd"));
    return RawDatagram(std::vector<uint8_t>(payload.begin(), payload.end() - 3));
}

struct TLineCase {
    const char* name;
    std::vector<uint8_t> bytes;      // one connection's bytes, then "after" from the same client
    std::vector<std::string> lines;  // what follows "pipe P, slot 3: "
    bool closes;                     // the connection is closed: "after" is not delivered
};

std::vector<TLineCase> LineCases() {
    const std::vector<uint8_t> junk(24, 'A');
    return {
        {"GoodDatagram", Datagram(u"good"), {}, false},
        {"LeadByteIsNotExamined", WithLeadByte(Datagram(u"good"), 0x41), {}, false},
        {"ContainerNotAValue", RawDatagram(Encode(MessageArray(u"a", u"b")), 0, 0, 5),
         {"datagram dropped: container byte 0x05 is not a value"}, false},
        {"UnknownTag", RawDatagram({0x7E}), {"datagram dropped: payload does not decode: unknown tag"}, false},
        {"PayloadCutShort", Truncated(),
         {"datagram dropped: payload does not decode: the payload ends inside a value"}, false},
        {"BadLeadByteNamedWithTheDrop", WithLeadByte(RawDatagram({0x7E}), 0x00),
         {"datagram dropped: payload does not decode: unknown tag, lead byte 0x00"}, false},
        {"HandlerFails", Datagram(u"throw"), {"datagram dropped: handler failed: handler failed"}, false},
        {"HandlerSaysWhyOnce", Datagram(u"report"), {"datagram dropped: the handler's own reason"}, false},
        {"NegativeSize", RawDatagram({}, 0, 0, kContainerValue, -5),
         {"connection closed: datagram size -5 out of range 0..67108840"}, true},
        {"TextInsteadOfDatagrams", junk,
         {"connection closed: datagram size 1094795585 out of range 0..67108840, lead byte 0x41"}, true},
    };
}

class LineTable : public DiagnosticLines, public ::testing::WithParamInterface<TLineCase> {};

TEST_P(LineTable, EachAnomalyYieldsItsLineNamingSlotAndPipe) {
    const TLineCase& c = GetParam();
    TLineUnit u;
    u.Feed(Concat({c.bytes, Datagram(u"after")}));
    u.WMDataAvailable();
    std::vector<std::string> expected;
    for (const auto& l : c.lines) expected.push_back(ClientLine(l));
    EXPECT_EQ(log_->Take(), expected);
    if (c.closes) {
        EXPECT_THAT(u.broken, ElementsAre(kConnection));
        EXPECT_THAT(u.got, IsEmpty());
    } else {
        EXPECT_THAT(u.broken, IsEmpty());
        EXPECT_EQ(u.got.back(), u"after") << "a dropped datagram costs only itself";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LineTable, ::testing::ValuesIn(LineCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The slot stays known until the connection's closed marker is taken, though its client has gone.
TEST_F(DiagnosticLines, SlotIsNamedUntilTheConnectionsLastChunkIsTaken) {
    TLineUnit u;
    u.Feed(RawDatagram({0x7E}));
    u.Handoff().PushClosed(kConnection);
    u.WMDataAvailable();
    EXPECT_THAT(log_->Take(), ElementsAre(ClientLine("datagram dropped: payload does not decode: unknown tag")));
    EXPECT_EQ(u.ConnectionSlots().Of(kConnection), 0) << "forgotten with its closed marker";

    u.Feed(RawDatagram({0x7E}), 8);  // a connection whose slot was never named
    u.WMDataAvailable();
    EXPECT_THAT(log_->Take(), ElementsAre(ClientLine("datagram dropped: payload does not decode: unknown tag", 0)));
}

TEST_F(DiagnosticLines, NoMemoryForAChunkClosesItsConnection) {
    TLineUnit u;
    TFaultPlan faults;
    u.Feed(Datagram(u"lost"));
    faults.Fail(transport::TFaultPoint::AssemblerAppend, 1);
    u.WMDataAvailable();
    EXPECT_THAT(log_->Take(), ElementsAre(ClientLine("connection closed: no memory for its bytes")));
}

// With the shared part of the byte budget taken, a connection has only its floor.
class FullBudget : public DiagnosticLines {
protected:
    void SetUp() override {
        DiagnosticLines::SetUp();
        ASSERT_TRUE(u.Budget().TryCharge(other, transport::kSharedByteBudget + transport::kConnectionByteFloor, held));
    }
    TLineUnit u;
    TAccountPtr other = u.Budget().Open();
    TBudgetCharge held;
};

TEST_F(FullBudget, DatagramPastItsByteBoundClosesTheConnection) {
    const size_t arrived = transport::kConnectionByteFloor + 1;
    auto bytes = RawDatagram({}, 0, 0, kContainerValue, 1 << 20);
    bytes.resize(arrived, 0x55);
    u.Feed(bytes);
    u.WMDataAvailable();
    EXPECT_THAT(log_->Take(), ElementsAre(ClientLine("connection closed: over its byte bound (" +
                                                     std::to_string(arrived) + " bytes arrived, shared " +
                                                     std::to_string(transport::kSharedByteBudget) + " of " +
                                                     std::to_string(transport::kSharedByteBudget) + " bytes in use)")));
    EXPECT_THAT(u.broken, ElementsAre(kConnection));
}

TEST_F(FullBudget, ValueWhoseDecodedFormIsOverTheBoundIsDroppedAlone) {
    // Bytes of the payload fill most of the floor; their decoded copy does not fit beside them.
    const std::vector<uint8_t> bytes(transport::kConnectionByteFloor * 3 / 4, 0x33);
    u.Feed(Concat({RawDatagram(Encode(Value::ByteArray(0, bytes))), Datagram(u"after")}));
    u.WMDataAvailable();
    EXPECT_THAT(log_->Take(), ElementsAre(ClientLine("datagram dropped: its decoded value is over the memory bound")));
    EXPECT_THAT(u.got, ElementsAre(u"after"));
}

// A hostile client sends bad datagrams as fast as it can: the channel gets a few lines a
// second and one count of the rest, while its good datagrams still arrive.
TEST_F(DiagnosticLines, FloodOfBadDatagramsYieldsBoundedLines) {
    TLineUnit u;
    constexpr int kBad = 5000;
    std::vector<uint8_t> flood;
    for (int i = 0; i < kBad; ++i) {
        const auto d = RawDatagram({0x7E});
        flood.insert(flood.end(), d.begin(), d.end());
    }
    u.Feed(Concat({flood, Datagram(u"good")}));
    u.WMDataAvailable();
    const std::string line = ClientLine("datagram dropped: payload does not decode: unknown tag");
    EXPECT_EQ(log_->Take(), std::vector<std::string>(kLogLinesPerWindow, line));
    EXPECT_THAT(u.got, ElementsAre(u"good"));

    log_->NextWindow();
    u.Feed(RawDatagram({0x7E}));
    u.WMDataAvailable();
    EXPECT_THAT(log_->Take(), ElementsAre(std::to_string(kBad - kLogLinesPerWindow) + " more suppressed", line));
}

}  // namespace
}  // namespace veltrane
