// TNativeComponent's host services against the recording host: the exact calls and texts, the
// host's answer to events, release of every copy, and the cases without connection or memory
// manager.
#include "AddinTestSupport.h"
#include "addin/NativeComponent.h"
#include "base/Exceptions.h"

namespace veltrane::addintest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test gets a component whose memory manager is set before Init, so every text passed to the
// host is a block of recording host memory.
class Services : public ::testing::Test {
protected:
    // Members are built in declaration order, memory, then connection, then c, so the connection's
    // pointer and this constructor body both use objects that are already built.
    Services() {
        c.setMemManager(AsMemoryManager(memory));
        c.Init(AsConnection(connection));
    }
    void TearDown() override {
        EXPECT_EQ(memory.LiveCount(), 0u) << "a text copy was not released";
        EXPECT_THAT(memory.Violations(), IsEmpty());
        EXPECT_THAT(connection.Violations(), IsEmpty());
    }
    TestMemoryManager memory;
    TestConnection connection{&memory};  // checks every text is a live block of host memory
    TNativeComponent c;
};

// The 16 code units of "VeltraneAxNative" plus a terminating zero make 17 units, or 34 bytes.
TEST_F(Services, ExternalEventSetsDepthFirstThenPassesTheThreeTextsAndReleasesThem) {
    EXPECT_TRUE(c.ExternalEvent(u"VeltraneAxNative", u"msg", u""));
    const auto calls = connection.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].entry, "SetEventBufferDepth");
    EXPECT_THAT(calls[0].ints, ElementsAre(100));
    EXPECT_EQ(calls[1].entry, "ExternalEvent");
    EXPECT_THAT(calls[1].texts, ElementsAre(u"VeltraneAxNative", u"msg", u""));
    EXPECT_EQ(memory.SizeOf(calls[1].textBlocks[0]), 34u);
    EXPECT_EQ(memory.SizeOf(calls[1].textBlocks[2]), 2u);  // an empty text is its zero alone
}

// With a capacity of 1, the second event is refused and ExternalEvent returns false; once the
// queue is drained there is room for the third.
TEST_F(Services, ExternalEventAnswersWhatTheHostAnswered) {
    connection.SetEventCapacity(1);
    EXPECT_TRUE(c.ExternalEvent(u"s", u"first", u"1"));
    EXPECT_FALSE(c.ExternalEvent(u"s", u"second", u"2"));  // queue full: refused
    EXPECT_EQ(connection.RefusedEventCount(), 1u);
    EXPECT_THAT(connection.DrainEvents(), ElementsAre(HostEvent{u"s", u"first", u"1"}));
    EXPECT_TRUE(c.ExternalEvent(u"s", u"third", u"3"));
}

// Every call here except CleanEventBuffer reaches the host, in this order. Call 5 is AddError,
// whose code 1006 and 3 arrive as ints and whose two texts arrive as texts.
TEST_F(Services, TextWrappersPassTheirTextsAndAnswerTrue) {
    EXPECT_TRUE(c.RegisterProfileAs(u"Профиль"));
    EXPECT_TRUE(c.SetStatusLine(u"busy"));
    c.ResetStatusLine();
    EXPECT_TRUE(c.SetEventBufferDepth(7));
    EXPECT_EQ(c.GetEventBufferDepth(), 7u);
    EXPECT_TRUE(c.AddError(1006, u"src", u"descr", 3));
    c.CleanEventBuffer();  // never reaches the host
    EXPECT_THAT(connection.CallNames(), ElementsAre("RegisterProfileAs", "SetStatusLine", "ResetStatusLine",
                                                    "SetEventBufferDepth", "GetEventBufferDepth", "AddError"));
    const auto calls = connection.Calls();
    EXPECT_THAT(calls[0].texts, ElementsAre(u"Профиль"));
    EXPECT_THAT(calls[1].texts, ElementsAre(u"busy"));
    EXPECT_THAT(calls[5].ints, ElementsAre(1006, 3));
    EXPECT_THAT(calls[5].texts, ElementsAre(u"src", u"descr"));
}

// The component converts the record the answer wrote into a Value and copies the description into
// a std::u16string; TearDown's zero live count also requires that the text record made by the
// answer be released.
TEST_F(Services, ReadExchangesAHostRecordAndTakesTheDescription) {
    char16_t* description = memory.NewText(u"нет значения");
    connection.SetReadAnswer([&](const std::u16string& name, HostVariant& value, int32_t& err, char16_t*& descr) {
        value = MakeText(memory, u"stored:" + name);
        err = 42;
        descr = description;
    });
    Value v;
    uint32_t err = 0;
    std::u16string descr;
    EXPECT_TRUE(c.Read(u"key", v, err, descr));
    EXPECT_EQ(v, Value::BStr(u"stored:key"));
    EXPECT_EQ(err, 42u);
    EXPECT_EQ(descr, u"нет значения");
    EXPECT_TRUE(memory.IsLive(description));  // the host's; the component leaves it alone
    memory.Release(description);
}

// The answer leaves the description pointer as it is, and the stale "stale" must be replaced with
// an empty text.
TEST_F(Services, ReadWithoutDescriptionGivesAnEmptyOne) {
    connection.SetReadAnswer([&](const std::u16string&, HostVariant& value, int32_t&, char16_t*&) { value = MakeI4(5); });
    Value v;
    uint32_t err = 0;
    std::u16string descr = u"stale";
    EXPECT_TRUE(c.Read(u"key", v, err, descr));
    EXPECT_EQ(v, Value::Integer(vt::I4, 5));
    EXPECT_EQ(descr, u"");
}

TEST_F(Services, WriteHandsTheHostARecordNotTheValueItself) {
    EXPECT_TRUE(c.Write(u"n", Value::Integer(vt::I4, 9)));
    EXPECT_TRUE(c.Write(u"t", Value::BStr(u"text")));
    const auto writes = connection.Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].vt, code::I4);
    EXPECT_EQ(writes[0].number, 9);
    EXPECT_EQ(writes[1].vt, code::PWStr);
    EXPECT_EQ(writes[1].text, u"text");
}

// A record with the OleStr code cannot be converted, so Read throws; TearDown then requires that
// the name copy passed to the host was still released.
TEST_F(Services, CopiesAreReleasedWhenTheHostCallFails) {
    connection.SetReadAnswer([&](const std::u16string&, HostVariant& value, int32_t&, char16_t*&) {
        value = MakeCode(code::OleStr);  // a record the component cannot take
    });
    Value v;
    uint32_t err = 0;
    std::u16string descr;
    EXPECT_THROW(c.Read(u"key", v, err, descr), Exception);
}

// Without Init there is no connection: each service returns true, the depth reads 0, the value
// passed in is left unchanged, and nothing is allocated in host memory.
TEST(ServicesWithoutHost, NoConnectionCallsNothingAndAnswersTrue) {
    TestMemoryManager memory;
    TNativeComponent c;
    c.setMemManager(AsMemoryManager(memory));
    EXPECT_TRUE(c.ExternalEvent(u"s", u"m", u"d"));
    EXPECT_TRUE(c.SetStatusLine(u"x"));
    EXPECT_TRUE(c.SetEventBufferDepth(3));
    EXPECT_EQ(c.GetEventBufferDepth(), 0u);
    Value v = Value::Integer(vt::I4, 1);
    uint32_t err = 0;
    std::u16string descr;
    EXPECT_TRUE(c.Read(u"k", v, err, descr));
    EXPECT_EQ(v, Value::Integer(vt::I4, 1));
    EXPECT_TRUE(memory.History().empty());
}

// Without setMemManager, ToWChar_T and DisposeWChar_T must act as a matching pair on the library
// heap.
TEST(ServicesWithoutHost, ConnectionWithoutMemoryManagerPassesTextsFromTheLibraryHeap) {
    TestConnection connection;
    TNativeComponent c;
    c.Init(AsConnection(connection));
    EXPECT_TRUE(c.ExternalEvent(u"VeltraneAxNative", u"m", u"d"));
    char16_t* copy = c.ToWChar_T(u"own");
    EXPECT_EQ(std::u16string(copy), u"own");
    c.DisposeWChar_T(copy);  // the sanitizers see a leak or a mismatched free
    EXPECT_THAT(connection.Events(), ElementsAre(HostEvent{u"VeltraneAxNative", u"m", u"d"}));
    EXPECT_THAT(connection.Violations(), IsEmpty());
}

}  // namespace
}  // namespace veltrane::addintest
