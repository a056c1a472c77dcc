// Hostile and broken payloads. Every byte of a payload comes from a pipe client: the decoder
// must refuse what is not there, never size storage from an unchecked header, and never recurse
// without bound. Each named case pins one way a payload can lie.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CodecValues.h"
#include "HexBytes.h"
#include "serialisation/uSATransfer.h"

namespace veltrane {
namespace {

using namespace veltrane::testing;

// One hostile case: a test name, the payload as hex text, and the TFormatFault the decoder must
// report for it.
struct Hostile {
    const char* name;
    const char* hex;
    TFormatFault fault;
};

// Each entry below runs as its own parameterised test, named after its name field.
const Hostile kHostile[] = {
    // Tags the encoding does not define.
    {"Tag07", "07", TFormatFault::UnknownTag},
    {"Tag0B", "0B", TFormatFault::UnknownTag},
    {"Tag0E", "0E", TFormatFault::UnknownTag},
    {"Tag14", "14", TFormatFault::UnknownTag},
    {"TagFF", "FF", TFormatFault::UnknownTag},
    {"UnknownTagAsElement", "01 02 01 02 00 02 00 02 00 02 00 07", TFormatFault::UnknownTag},
    // The payload ends inside a value: nothing may be built from bytes that are not there.
    {"Int8WithoutItsByte", "02", TFormatFault::Truncated},
    {"Int16Short", "03 01", TFormatFault::Truncated},
    {"Int32Short", "04 00 00 00", TFormatFault::Truncated},
    {"Int64Short", "13 00 00 00 00 00 00 00", TFormatFault::Truncated},
    {"DoubleShort", "05 00 00", TFormatFault::Truncated},
    {"SingleShort", "0F 00 00 C0", TFormatFault::Truncated},
    {"CurrencyShort", "10 98 3A", TFormatFault::Truncated},
    {"DateShort", "11", TFormatFault::Truncated},
    {"ShortTextWithoutLength", "06", TFormatFault::Truncated},
    {"ShortTextShort", "06 03 61 62", TFormatFault::Truncated},
    {"LongTextLengthShort", "0C 05 00", TFormatFault::Truncated},
    {"OleStringHalfACodeUnit", "12 01 00 00 00 61", TFormatFault::Truncated},
    {"ByteArrayBoundsMissing", "0A 02 00", TFormatFault::Truncated},
    {"ByteArrayDataShort", "0A 02 00 02 02 0A 0B", TFormatFault::Truncated},
    {"ArrayHeaderShort", "01 02 01 02 00 02 01", TFormatFault::Truncated},
    {"ArrayLastElementMissing", "01 02 01 02 00 02 01 02 00 02 00 06 02 61 62 06", TFormatFault::Truncated},
    // Lengths and sizes that ask for far more than the payload holds: refused before any
    // storage is requested, and computed without 32-bit overflow.
    {"AnsiLengthMax", "0C FF FF FF 7F", TFormatFault::Truncated},
    {"OleCountWhoseByteCountPasses2G", "12 00 00 00 40 61 00", TFormatFault::Truncated},
    {"OleCountMax", "12 FF FF FF 7F", TFormatFault::Truncated},
    {"ByteArrayOf2GBytes", "0A 02 00 04 FF FF FF 7F", TFormatFault::Truncated},
    {"ByteArrayOverFullInt32Range", "0A 04 00 00 00 80 04 FF FF FF 7F 00", TFormatFault::Truncated},
    {"ByteArrayHighBelowLowMinusOne", "0A 02 05 02 02", TFormatFault::InconsistentHeader},
    {"ByteArrayHighIntMinLowIntMax", "0A 04 FF FF FF 7F 04 00 00 00 80", TFormatFault::InconsistentHeader},
    {"ArrayHighBelowLowMinusOne", "01 02 01 02 05 02 02 02 00 02 00 0D", TFormatFault::InconsistentHeader},
    {"ArrayMoreElementsThanBytes", "01 02 01 02 00 02 03 02 00 02 00 0D 0D 0D", TFormatFault::InconsistentHeader},
    {"ArrayOf2GElements", "01 02 01 02 00 04 FE FF FF 7F 02 00 02 00 0D", TFormatFault::InconsistentHeader},
    {"ArrayOverFullInt32Range", "01 02 01 04 00 00 00 80 04 FF FF FF 7F 02 00 02 00 0D",
     TFormatFault::InconsistentHeader},
    // 65536 x 65536 elements: the product wraps to 0 in 32 bits.
    {"TwoDimensionsWhoseProductWraps", "01 02 02 02 00 04 FF FF 00 00 02 00 04 FF FF 00 00 0D",
     TFormatFault::InconsistentHeader},
    {"TwoDimensionsEachFitButNotTheirProduct", "01 02 02 02 00 02 02 02 00 02 02 0D 0D 0D 0D 0D",
     TFormatFault::InconsistentHeader},
    {"SecondDimensionHighBelowLowMinusOne", "01 02 02 02 00 02 00 02 05 02 02 0D",
     TFormatFault::InconsistentHeader},
    {"EmptyFirstDimensionButBrokenSecond", "01 02 02 02 00 02 FF 02 05 02 02", TFormatFault::InconsistentHeader},
};

class HostilePayload : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostilePayload, RaisesTheFormatErrorForItsFault) {
    // The whole payload is decoded. Success fails the test, and the format error must carry this
    // case's fault kind and the fixed stream-format message.
    const Bytes b = Hex(GetParam().hex);
    try {
        (void)BufferToSAData(b.data(), static_cast<int32_t>(b.size()));
        FAIL() << "decoded without error";
    } catch (const EStreamFormatError& e) {
        EXPECT_EQ(e.Fault(), GetParam().fault);
        EXPECT_EQ(e.Message(), u"Ошибка в формате данных потока.");
    }
}

// The name generator gives each instance its case name, so a failure is reported as, say, Tag07.
INSTANTIATE_TEST_SUITE_P(Cases, HostilePayload, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<Hostile>& i) { return std::string(i.param.name); });

TEST(DecoderLimits, EmptyOrAbsentPayloadIsTruncated) {
    const uint8_t one = 0x0D;
    // Zero, negative and the lowest 32-bit count all count as truncated, even though one valid
    // byte sits at the pointer.
    for (int32_t count : {0, -1, -2147483647 - 1}) {
        try {
            (void)BufferToSAData(&one, count);
            ADD_FAILURE() << count << ": decoded";
        } catch (const EStreamFormatError& e) {
            EXPECT_EQ(e.Fault(), TFormatFault::Truncated) << count;
        }
    }
    // A null source with a positive count is refused too.
    EXPECT_THROW((void)BufferToSAData(nullptr, 5), EStreamFormatError);
    TSerializeStream s;
    Value v = I1(1);
    // ReadArray on an empty stream throws and leaves v holding its earlier value.
    EXPECT_THROW(s.ReadArray(v), EStreamFormatError);
    EXPECT_EQ(v, I1(1));
}

// Whatever the value, every proper prefix of its encoding is a payload cut short.
TEST(DecoderLimits, EveryPrefixOfAnEncodingIsRefused) {
    // These values cover nested arrays of both shapes, mixed element kinds, an eight-byte integer,
    // a 300-byte text, a date and a single.
    const Value values[] = {
        Arr1(0, {Ansi("message"), Ole(u"data")}),
        Arr2(-1, 0, {{I4(70000), Value::Double(2.5)}, {ByteArr(0, {1, 2, 3}), Arr1(3, {Value::Currency(1)})}}),
        I8(-2147483649LL),
        Ansi(std::string(300, 'z')),
        Value::Date(1.0),
        Value::Single(3.0f),
    };
    for (const auto& v : values) {
        TSerializeStream s;
        s.WriteArray(v);
        // The full encoding must round-trip first, so each prefix below is cut from a correct
        // encoding.
        ASSERT_EQ(BufferToSAData(s.Memory(), s.Size()), v);
        // n runs from 0 to Size - 1, covering every proper prefix, the empty one included.
        for (int32_t n = 0; n < s.Size(); ++n)
            EXPECT_THROW((void)BufferToSAData(s.Memory(), n), EStreamFormatError) << "prefix of " << n << " bytes";
    }
}

// Repeats a one-element array header levels times and ends with the 0x0D Empty tag, which becomes
// the innermost element. The payload therefore nests levels arrays, at 11 bytes per level plus
// one.
Bytes Nested(int levels) {
    const Bytes open = Hex("01 02 01 02 00 02 00 02 00 02 00");  // one element, 0..0
    Bytes b;
    for (int i = 0; i < levels; ++i) b.insert(b.end(), open.begin(), open.end());
    b.push_back(0x0D);
    return b;
}

TEST(DecoderLimits, NestingUpToTheLimitDecodesOneLevelMoreIsRefused) {
    const Bytes deepest = Nested(MaxNestingDepth);
    Value v = BufferToSAData(deepest.data(), static_cast<int32_t>(deepest.size()));
    int depth = 0;
    // Follows element 0 downward while it is still an array, counting the levels. MaxNestingDepth
    // levels must come back whole.
    for (const Value* p = &v; p->IsArray(); p = &p->ArrayRef().At(0)) ++depth;
    EXPECT_EQ(depth, MaxNestingDepth);

    // One level past the limit and 100000 levels, a payload of 1100001 bytes, must both fail as
    // TooDeep.
    for (int levels : {MaxNestingDepth + 1, 100000}) {
        const Bytes tooDeep = Nested(levels);
        try {
            (void)BufferToSAData(tooDeep.data(), static_cast<int32_t>(tooDeep.size()));
            ADD_FAILURE() << levels << " levels decoded";
        } catch (const EStreamFormatError& e) {
            EXPECT_EQ(e.Fault(), TFormatFault::TooDeep) << levels;
        }
    }
}

TEST(DecoderLimits, EmptyDimensionBesideAHugeOneIsAnEmptyArray) {
    // An empty first dimension makes the element count zero, so the second dimension may span the
    // whole 32-bit range without any storage being requested.
    const Bytes b = Hex("01 02 02 02 00 02 FF 04 00 00 00 80 04 FF FF FF 7F");
    const Value v = BufferToSAData(b.data(), static_cast<int32_t>(b.size()));
    ASSERT_TRUE(v.IsArray());
    const ArrayData& a = v.ArrayRef();
    EXPECT_EQ(a.Dims(), 2);
    EXPECT_EQ(a.Count(), 0u);
    EXPECT_EQ(a.Low(1), -2147483647 - 1);
    EXPECT_EQ(a.High(1), 2147483647);
}

TEST(DecoderLimits, AFailedDecodeLeavesTheTargetAndPositionAlone) {
    // The header declares two elements, and the second carries tag 07, which the table above lists
    // as undefined. The throw must not leave a partly built array in v or move Position off 0.
    const Bytes b = Hex("01 02 01 02 00 02 01 02 00 02 00 06 02 61 62 07");
    TSerializeStream s;
    s.Write(b.data(), static_cast<int32_t>(b.size()));
    Value v = Ansi("before");
    EXPECT_THROW(s.ReadArray(v), EStreamFormatError);
    EXPECT_EQ(v, Ansi("before"));
    EXPECT_EQ(s.Position(), 0);
}

}  // namespace
}  // namespace veltrane
