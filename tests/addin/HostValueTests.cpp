// Host records to Values and back, every row of both tables, with the host's own record layout
// standing in for the library's (the two must agree byte for byte).
#include <cmath>
#include <cstring>

#include "AddinTestSupport.h"
#include "TestComponents.h"
#include "addin/HostValue.h"
#include "base/Exceptions.h"

namespace veltrane::addintest {
namespace {

using ::testing::IsEmpty;

// Runs f and returns the message of the library Exception it throws, or the sentinel "<no
// failure>" when nothing is thrown, so comparing against an expected message still fails visibly;
// exceptions of other types are not caught and end the test.
std::u16string FailureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return u"<no failure>";
}

// 31 Dec 2020 is day 44196 of the OLE calendar.
constexpr double kNewYearsEve2020 = 44196.0;

// Shared by the tests that use host memory: TearDown runs after each of them and requires every
// host block to have been released and the recording manager to have logged no misuse.
class HostValues : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(memory.LiveCount(), 0u);
        EXPECT_THAT(memory.Violations(), IsEmpty());
    }
    // Wraps the recording manager afresh on each call, so tests can pass host memory to
    // ValueToHost without keeping a handle.
    IMemoryManager mm() { return AsMemoryManager(memory); }
    TestMemoryManager memory;
};

TEST_F(HostValues, EachSupportedHostCodeBecomesItsValue) {
    struct Case {
        const char* name;
        HostVariant record;
        Value expected;
    };
    // A whole day count plus the seconds as a fraction of a day: (23*3600 + 59*60 + 58) / 86400 =
    // 86398 / 86400, about 0.9999769.
    const double lastSecond = kNewYearsEve2020 + (23 * 3600 + 59 * 60 + 58) / 86400.0;
    const Case cases[] = {
        {"empty", MakeEmpty(), Value()},
        {"i4", MakeI4(-5), Value::Integer(vt::I4, -5)},
        {"r8", MakeR8(2.25), Value::Double(2.25)},
        {"bool true", MakeBool(true), Value::Bool(true)},
        {"bool false", MakeBool(false), Value::Bool(false)},
        {"tm", MakeTm(120, 11, 31, 23, 59, 58), Value::Date(lastSecond)},
        {"tm epoch", MakeTm(-1, 11, 30, 0, 0, 0), Value::Date(0.0)},
        {"tm before epoch", MakeTm(-1, 11, 29, 6, 0, 0), Value::Date(-1.25)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostVariant r = c.record;
        const Value v = HostToValue(AsRecord(r));
        // Dates are compared within 1e-9 because the fraction of a day built from seconds is not
        // exact in binary, so equality could fail.
        if (c.expected.Kind() == vt::Date) {
            ASSERT_EQ(v.Kind(), vt::Date);
            EXPECT_NEAR(v.DoubleValue(), c.expected.DoubleValue(), 1e-9);
        } else {
            EXPECT_EQ(v, c.expected);
        }
    }
}

// The text holds five code units with a zero at index 2, and the length field claims 5000; the
// result "ab" shows conversion stops at the first zero instead of reading by the length.
TEST_F(HostValues, TextIsCutAtAnInnerZeroAndItsLengthFieldIsNotTrusted) {
    HostVariant r = MakeCode(code::PWStr);
    const std::u16string raw(u"ab\0cd", 5);
    r.text = memory.NewText(raw);
    r.textLen = 5000;
    EXPECT_EQ(HostToValue(AsRecord(r)), Value::BStr(u"ab"));
    // The test made this block itself, so it must free it here or TearDown reports a live block.
    memory.Release(r.text);
}

// Four bytes become a UI1 array with bounds 0..4, that is five elements with a trailing zero at
// index 4; on the way back only the four original bytes are written, and the block is exactly 4
// bytes long.
TEST_F(HostValues, BlobBecomesByteArrayWithOneExtraZeroElementAndGoesBackAsTheSameBytes) {
    HostVariant in = MakeBlob(memory, std::string("\x10\x00\xFF\x7F", 4));
    const Value v = HostToValue(AsRecord(in));
    ASSERT_TRUE(v.IsArray());
    const ArrayData& a = v.ArrayRef();
    EXPECT_EQ(a.ElemKind(), vt::UI1);
    EXPECT_EQ(a.Low(0), 0);
    EXPECT_EQ(a.High(0), 4);
    EXPECT_EQ(a.Get(3), Value::Integer(vt::UI1, 0x7F));
    EXPECT_EQ(a.Get(4), Value::Integer(vt::UI1, 0));
    // The input blob belongs to the test and is freed before the reverse conversion begins.
    memory.Release(in.blob);

    HostVariants out(memory, 1);
    ValueToHost(mm(), v, AsRecord(out[0]));
    EXPECT_EQ(out[0].vt, code::Blob);
    EXPECT_EQ(BlobOf(out[0]), std::string("\x10\x00\xFF\x7F", 4));
    EXPECT_EQ(memory.SizeOf(out[0].blob), 4u);
}

// A negative length and a length of 3 with no data set on the record must both be refused with the
// module's unsupported-type message rather than being read.
TEST_F(HostValues, MalformedBlobsAreRefused) {
    HostVariant negative = MakeCode(code::Blob);
    negative.blobLen = -1;
    HostVariant missing = MakeCode(code::Blob);
    missing.blobLen = 3;
    for (HostVariant* r : {&negative, &missing}) {
        EXPECT_EQ(FailureOf([&] { HostToValue(AsRecord(*r)); }), u"Неподдерживаемый тип данных");
    }
}

// Each listed code, including 9 and the largest value 0xFFFF, must fail with the same
// unsupported-type message.
TEST_F(HostValues, UnsupportedHostCodesAreRefusedCodeNineIncluded) {
    for (uint16_t c : {uint16_t{1}, uint16_t{2}, uint16_t{4}, uint16_t{6}, uint16_t{8}, uint16_t{9}, uint16_t{16},
                       uint16_t{17}, uint16_t{24}, uint16_t{0x2011}, uint16_t{0xFFFF}}) {
        SCOPED_TRACE(c);
        HostVariant r = MakeCode(c);
        EXPECT_EQ(FailureOf([&] { HostToValue(AsRecord(r)); }), u"Неподдерживаемый тип данных");
    }
}

// The month field 12 shows up as month 13 in the message and the year field 120 as 2020, so the
// message gives the decoded parts: '.' between date parts, ':' between time parts and ',' before
// the milliseconds.
TEST_F(HostValues, InvalidBrokenDownDateNamesItsPartsWithTheModuleSeparators) {
    HostVariant month13 = MakeTm(120, 12, 31, 23, 59, 58);
    EXPECT_EQ(FailureOf([&] { HostToValue(AsRecord(month13)); }),
              u"'2020.13.31 23:59:58,0' is not a valid date and time");
}

// Rows whose expected value is NAN must throw; every other row must encode to exactly that day
// count.
TEST(EncodeHostDateTime, ValidatesEveryPartAndWritesMissingOnesAsQuestionMarks) {
    struct Case {
        uint16_t y, mo, d, h, mi, s, ms;
        double expected;  // NAN: invalid
    };
    const Case cases[] = {
        {1899, 12, 30, 0, 0, 0, 0, 0.0},
        {1899, 12, 29, 6, 0, 0, 0, -1.25},  // before day 0 the time is subtracted
        {2000, 2, 29, 0, 0, 0, 0, 36585.0},
        {1, 1, 1, 0, 0, 0, 0, -693593.0},
        {9999, 12, 31, 12, 0, 0, 0, 2958465.5},
        {1900, 2, 29, 0, 0, 0, 0, NAN},
        {2021, 4, 31, 0, 0, 0, 0, NAN},
        {0, 1, 1, 0, 0, 0, 0, NAN},
        {10000, 1, 1, 0, 0, 0, 0, NAN},
        {2020, 1, 1, 24, 0, 0, 0, NAN},
        {2020, 1, 1, 0, 60, 0, 0, NAN},
        {2020, 1, 1, 0, 0, 60, 0, NAN},
        {2020, 1, 1, 0, 0, 0, 1000, NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s);
        // NAN marks the rows that must fail; std::isnan is needed because NAN never compares equal
        // to itself.
        if (std::isnan(c.expected)) {
            EXPECT_THROW(EncodeHostDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms), Exception);
        } else {
            EXPECT_EQ(EncodeHostDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms), Value::Date(c.expected));
        }
    }
    // Out-of-range parts (year, day and minute, all 65535) are printed as '?', while valid parts
    // keep their digits, here month 1, hour 0, second 5 and millisecond 7.
    EXPECT_EQ(FailureOf([] { EncodeHostDateTime(65535, 1, 65535, 0, 65535, 5, 7); }),
              u"'?.1.? 0:?:5,7' is not a valid date and time");
}

TEST_F(HostValues, EveryValueKindGoesToTheHostAsItsRow) {
    for (const RecordExpectation& e : MakeExpectations()) {
        HostVariants out(memory, 1);
        // The stale 77 shows whether the converter clears fields the host left behind; when
        // conversion fails, the record must still end up Empty.
        out[0].cbElements = 77;  // whatever the host left there is cleared
        const Value v = testcomponents::MakeValue(e.make);
        if (!e.failure.empty()) {
            EXPECT_EQ(FailureOf([&] { ValueToHost(mm(), v, AsRecord(out[0])); }), e.failure);
            EXPECT_EQ(out[0].vt, code::Empty);
            continue;
        }
        ValueToHost(mm(), v, AsRecord(out[0]));
        ExpectRecord(out[0], e, memory);
    }
}

// A by-reference value is written as the value it points to, here the text "ref".
TEST_F(HostValues, ByReferenceValuesGoAsTheirTarget) {
    HostVariants out(memory, 1);
    ValueToHost(mm(), Value::ByRef(std::make_shared<Value>(Value::BStr(u"ref"))), AsRecord(out[0]));
    EXPECT_EQ(TextOf(out[0]), u"ref");
}

// History holds the old text, the old blob and the new text; the integer needs no block. "new!"
// plus its zero is 5 code units, which is 10 bytes.
TEST_F(HostValues, OverwritingARecordReleasesTheTextOrBlobItHeld) {
    HostVariants out(memory, 2);
    out[0] = MakeText(memory, u"old");
    out[1] = MakeBlob(memory, "old blob");
    ValueToHost(mm(), Value::BStr(u"new!"), AsRecord(out[0]));
    ValueToHost(mm(), Value::Integer(vt::I4, 1), AsRecord(out[1]));
    EXPECT_EQ(TextOf(out[0]), u"new!");
    EXPECT_EQ(out[1].vt, code::I4);
    const auto history = memory.History();
    ASSERT_EQ(history.size(), 3u);
    EXPECT_FALSE(history[0].live);  // the old text, released before the new one was made
    EXPECT_FALSE(history[1].live);  // the old blob
    EXPECT_TRUE(history[2].live);
    EXPECT_EQ(history[2].size, 10u);
}

// Of the six rows only i4 is checked for content; the maximum 32-bit integer comes back under the
// I8 code and a broken-down date under DayCount.
TEST_F(HostValues, ConvertedThereAndBackKeepsCodeExceptDatesWhichComeBackAsDayCounts) {
    struct Case {
        const char* name;
        HostVariant in;
        uint16_t backCode;
    };
    const Case cases[] = {
        {"i4", MakeI4(-5), code::I4},
        {"i4 max", MakeI4(2147483647), code::I8},
        {"r8", MakeR8(-0.5), code::R8},
        {"bool", MakeBool(true), code::Bool},
        {"tm", MakeTm(120, 11, 31, 23, 59, 58), code::DayCount},
        {"empty", MakeEmpty(), code::Empty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostVariant in = c.in;
        HostVariants out(memory, 1);
        ValueToHost(mm(), HostToValue(AsRecord(in)), AsRecord(out[0]));
        EXPECT_EQ(out[0].vt, c.backCode);
        if (c.backCode == code::I4) {
            EXPECT_EQ(out[0].i4, in.i4);
        }
    }
}

// Without a memory manager the record is a plain _tVariant on the library heap, and converting
// into it again first releases the text it already holds.
TEST(HostValuesWithoutMemoryManager, TextsAndBlobsUseTheLibraryHeap) {
    _tVariant r{};
    ValueToHost(nullptr, Value::BStr(u"heap"), r);
    EXPECT_EQ(r.vt, HostType::PWStr);
    EXPECT_EQ(std::u16string(r.pwstrVal), u"heap");
    ValueToHost(nullptr, testcomponents::MakeValue(12), r);  // releases the text first
    EXPECT_EQ(r.vt, HostType::Blob);
    EXPECT_EQ(r.strLen, 3);
    ClearHostRecord(nullptr, r);  // the sanitizers see any leak or mismatched free
    EXPECT_EQ(r.vt, HostType::Empty);
}

}  // namespace
}  // namespace veltrane::addintest
