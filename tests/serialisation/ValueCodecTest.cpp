// The value encoding against its byte vectors: every vector is encoded and compared byte for
// byte, and decoded and compared value for value where it goes both ways.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "CodecValues.h"
#include "HexBytes.h"
#include "serialisation/uSATransfer.h"

namespace veltrane {
namespace {

using namespace veltrane::testing;

// Encodes v with WriteArray into a fresh stream and returns exactly the Size bytes written.
Bytes Encode(const Value& v) {
    TSerializeStream s;
    s.WriteArray(v);
    return Bytes(s.Memory(), s.Memory() + s.Size());
}

// Decodes through BufferToSAData, the entry point that takes a raw pointer and a count.
Value Decode(const Bytes& b) { return BufferToSAData(b.data(), static_cast<int32_t>(b.size())); }

const char* kHeader01 = "01 02 01 02 00 02 01 02 00 02 00";  // one dimension, 0..1

// Describes one vector. received differs from sent when encoding loses kind or width, as for an I4
// of 5 that comes back as I1.
struct Vector {
    std::string name;
    std::optional<Value> sent;  // encoded to `bytes`; absent for decode-only vectors
    Bytes bytes;
    Value received;  // what decoding `bytes` gives
};

// There are three builders. both expects the value to decode back to itself, narrowed expects a
// different decoded value, and decodes builds decode-only vectors with no sent value.
std::vector<Vector> Vectors() {
    std::vector<Vector> v;
    auto both = [&](std::string name, Value value, Bytes bytes) {
        // The copy is taken before value is moved into the entry, so received equals sent.
        Value copy = value;
        v.push_back({std::move(name), std::move(value), std::move(bytes), std::move(copy)});
    };
    auto narrowed = [&](std::string name, Value sent, Bytes bytes, Value received) {
        v.push_back({std::move(name), std::move(sent), std::move(bytes), std::move(received)});
    };
    auto decodes = [&](std::string name, Bytes bytes, Value received) {
        v.push_back({std::move(name), std::nullopt, std::move(bytes), std::move(received)});
    };
    const Bytes x255(255, 'x'), x256(256, 'x');

    // The shape of every event: a message and its data.
    both("EventOfAnsiStrings", Arr1(0, {Ansi("ab"), Ansi("cd")}),
         Hex("01 02 01 02 00 02 01 02 00 02 00 06 02 61 62 06 02 63 64"));
    both("EventOfOleStrings", Arr1(0, {Ole(u"ab"), Ole(u"cd")}),
         Concat({Hex(kHeader01), Hex("12 02 00 00 00 61 00 62 00 12 02 00 00 00 63 00 64 00")}));
    both("TwoByTwoSecondIndexFastest", Arr2(0, 0, {{I1(1), I1(2)}, {I1(3), I1(4)}}),
         Hex("01 02 02 02 00 02 01 02 00 02 01 02 01 02 02 02 03 02 04"));
    // These are the same bytes as the variant array above, so the I4 element kind is not carried,
    // and decoding gives a variant array of I1 values.
    narrowed("TwoByTwoOfInt32", Arr2(0, 0, {{I4(1), I4(2)}, {I4(3), I4(4)}}, vt::I4),
             Hex("01 02 02 02 00 02 01 02 00 02 01 02 01 02 02 02 03 02 04"),
             Arr2(0, 0, {{I1(1), I1(2)}, {I1(3), I1(4)}}));
    // Bounds 0..-1 make an empty array, so nothing follows the header.
    both("EmptyArray", Value::Array1(vt::Variant, 0, -1), Hex("01 02 01 02 00 02 FF 02 00 02 00"));
    // Header integers in every width the integer rule picks, written as one piece.
    both("TwoDimensionsWideBounds", Arr2(70000, -300, {{I1(1)}, {Ansi("y")}}),
         Hex("01 02 02 04 70 11 01 00 04 71 11 01 00 03 D4 FE 03 D4 FE 02 01 06 01 79"));
    // A single element at bound 2147483647 exercises the count high - low + 1 = 1 right at the top
    // of the range.
    Value highest = Value::Array1(vt::Variant, 2147483647, 2147483647);
    highest.ArrayRef().Put(2147483647, I1(5));
    both("HighestBound", highest, Hex("01 02 01 04 FF FF FF 7F 04 FF FF FF 7F 02 00 02 00 02 05"));
    both("NestedWithNegativeBounds", Arr1(-2, {Arr1(-5, {I1(1), Ansi("x")}), Value::Null(), Arr2(-1, 3, {{I1(9)}})}),
         Hex("01 02 01 02 FE 02 00 02 00 02 00"
             " 01 02 01 02 FB 02 FC 02 00 02 00 02 01 06 01 78"
             " 00"
             " 01 02 02 02 FF 02 FF 02 03 02 03 02 09"));
    // In an integer array, 70000 keeps its width while 7 below narrows. Decoded elements take the
    // smallest integer kind the value fits, as the vectors from Int127 to IntMinus2147483649 pin
    // at each boundary.
    narrowed("Int32ArrayHolding70000", Arr1(0, {I4(70000)}, vt::I4),
             Hex("01 02 01 02 00 02 00 02 00 02 00 04 70 11 01 00"), Arr1(0, {I4(70000)}));
    narrowed("Int32ArrayHolding7", Arr1(0, {I4(7)}, vt::I4), Hex("01 02 01 02 00 02 00 02 00 02 00 02 07"),
             Arr1(0, {I1(7)}));
    both("ByteArray", ByteArr(0, {0x0A, 0x0B, 0x0C}), Hex("0A 02 00 02 02 0A 0B 0C"));
    both("ByteArrayNegativeLow", ByteArr(-300, {0xFF}), Hex("0A 03 D4 FE 03 D4 FE FF"));
    both("EmptyByteArray", Value::Array1(vt::UI1, 5, 4), Hex("0A 02 05 02 04"));

    both("Int300", I2(300), Hex("03 2C 01"));
    both("MinusOne", I1(-1), Hex("02 FF"));
    both("Int70000", I4(70000), Hex("04 70 11 01 00"));
    both("Int2147483648", I8(2147483648LL), Hex("13 00 00 00 80 00 00 00 00"));
    both("Int127", I1(127), Hex("02 7F"));
    both("Int128", I2(128), Hex("03 80 00"));
    both("IntMinus128", I1(-128), Hex("02 80"));
    both("IntMinus129", I2(-129), Hex("03 7F FF"));
    both("Int32767", I2(32767), Hex("03 FF 7F"));
    both("IntMinus32768", I2(-32768), Hex("03 00 80"));
    both("Int32768", I4(32768), Hex("04 00 80 00 00"));
    both("IntMinus32769", I4(-32769), Hex("04 FF 7F FF FF"));
    both("Int2147483647", I4(2147483647), Hex("04 FF FF FF 7F"));
    both("IntMinus2147483648", I4(-2147483648LL), Hex("04 00 00 00 80"));
    both("IntMinus2147483649", I8(-2147483649LL), Hex("13 FF FF FF 7F FF FF FF FF"));
    narrowed("Int32Of5", I4(5), Hex("02 05"), I1(5));
    narrowed("Int32Of300", I4(300), Hex("03 2C 01"), I2(300));
    // Unsigned 200 does not fit a signed byte, so it goes out and comes back as I2. In the same
    // way, UI2 65535 comes back as I4 and UI4 4000000000 as I8.
    narrowed("UnsignedByte200", Value::Integer(vt::UI1, 200), Hex("03 C8 00"), I2(200));
    narrowed("UnsignedShort65535", Value::Integer(vt::UI2, 65535), Hex("04 FF FF 00 00"), I4(65535));
    narrowed("Unsigned4000000000", Value::Integer(vt::UI4, 4000000000LL), Hex("13 00 28 6B EE 00 00 00 00"),
             I8(4000000000LL));
    // UInt64 values travel as text and decode as an Ansi string.
    narrowed("UnsignedLong5AsText", Value::UInt64(5), Hex("06 01 35"), Ansi("5"));
    // A by-reference value is encoded as the value it refers to.
    narrowed("ByReference", Value::ByRef(std::make_shared<Value>(I4(300))), Hex("03 2C 01"), I2(300));

    both("Double1_5", Value::Double(1.5), Hex("05 00 00 00 00 00 00 F8 3F"));
    both("Single1_5", Value::Single(1.5f), Hex("0F 00 00 C0 3F"));
    both("Currency1_5", Value::Currency(15000), Hex("10 98 3A 00 00 00 00 00 00"));
    both("Date2_25", Value::Date(2.25), Hex("11 00 00 00 00 00 00 02 40"));
    both("True", Value::Bool(true), Hex("09"));
    both("False", Value::Bool(false), Hex("08"));
    both("Empty", Value(), Hex("0D"));
    both("Null", Value::Null(), Hex("00"));

    // Ansi255 and Ansi256 sit on either side of the switch between the short and long text forms.
    both("EmptyAnsi", Ansi(""), Hex("06 00"));
    both("Ansi255", Ansi(std::string(255, 'x')), Concat({Hex("06 FF"), x255}));
    both("Ansi256", Ansi(std::string(256, 'x')), Concat({Hex("0C 00 01 00 00"), x256}));
    both("EmptyOle", Ole(u""), Hex("12 00 00 00 00"));
    narrowed("UStringAsAnsi", Value::UString(u"abc"), Hex("06 03 61 62 63"), Ansi("abc"));

    // Decoding stops after the first value, and trailing bytes are ignored.
    decodes("BytesAfterTheValueAreIgnored", Hex("09 FF FF"), Value::Bool(true));
    // Dimension counts of 3 and of 0 are both read as two dimensions.
    decodes("DimensionCount3MeansTwoDimensions", Hex("01 02 03 02 00 02 00 02 00 02 01 0D 08"),
            Arr2(0, 0, {{Value(), Value::Bool(false)}}));
    decodes("DimensionCount0MeansTwoDimensions", Hex("01 02 00 02 01 02 01 02 00 02 00 0D"),
            Arr2(1, 0, {{Value()}}));
    decodes("HeaderNumbersOfAnyWidth", Hex("01 13 01 00 00 00 00 00 00 00 03 00 00 04 00 00 00 00 02 00 02 00 0D"),
            Arr1(0, {Value()}));
    decodes("LongFormOfAShortString", Hex("0C 02 00 00 00 61 62"), Ansi("ab"));
    // Negative text lengths decode as empty texts instead of failing.
    decodes("NegativeAnsiLengthIsEmpty", Hex("0C FF FF FF FF"), Ansi(""));
    decodes("NegativeOleLengthIsEmpty", Hex("12 00 00 00 80"), Ole(u""));
    decodes("WideInt32Of5", Hex("04 05 00 00 00"), I4(5));
    return v;
}

// Keeps only the vectors with a sent value, moving them out of a local list.
std::vector<Vector> EncodeVectors() {
    std::vector<Vector> all = Vectors(), out;
    for (auto& v : all)
        if (v.sent) out.push_back(std::move(v));
    return out;
}

// Vector names become test names, which is why they use only letters, digits and underscores, as
// in Double1_5.
std::string NameOf(const ::testing::TestParamInfo<Vector>& i) { return i.param.name; }

class EncodeVector : public ::testing::TestWithParam<Vector> {};
class DecodeVector : public ::testing::TestWithParam<Vector> {};

// The comparison is done as hex text, so a mismatch prints readable bytes.
TEST_P(EncodeVector, EncodesToItsBytes) { EXPECT_EQ(ToHex(Encode(*GetParam().sent)), ToHex(GetParam().bytes)); }

TEST_P(DecodeVector, DecodesToItsValue) {
    const Vector& c = GetParam();
    EXPECT_EQ(Decode(c.bytes), c.received);
    // The stream's own decoder agrees and stops right after the value.
    TSerializeStream s;
    s.Write(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    // v starts as Null, so a ReadArray that did nothing would show up against received.
    Value v = Value::Null();
    s.ReadArray(v);
    EXPECT_EQ(v, c.received);
    // Decode-only vectors may hold trailing bytes, as BytesAfterTheValueAreIgnored does, so the
    // end-of-value check applies only to vectors with a sent value.
    if (c.sent) {
        EXPECT_EQ(s.Position(), s.Size());
    }
}

// The encode suite runs only vectors with a sent value, while the decode suite runs all of them.
INSTANTIATE_TEST_SUITE_P(Vectors, EncodeVector, ::testing::ValuesIn(EncodeVectors()), NameOf);
INSTANTIATE_TEST_SUITE_P(Vectors, DecodeVector, ::testing::ValuesIn(Vectors()), NameOf);

TEST(Codec, TrueDecodesAsMinusOne) {
    const Value v = Decode(Hex("09"));
    EXPECT_EQ(v.Type(), vt::Bool);
    // The decoded Bool true reads as integer -1, and false reads as 0.
    EXPECT_EQ(v.IntValue(), -1);
    EXPECT_EQ(Decode(Hex("08")).IntValue(), 0);
}

TEST(Codec, OneMebibyteByteArrayTravelsAsOneBlock) {
    std::vector<uint8_t> data(1 << 20);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
    // ByteArr fills the array's storage with one block copy of all 1048576 bytes.
    const Value sent = ByteArr(0, data);
    const Bytes bytes = Encode(sent);
    ASSERT_EQ(bytes.size(), 1u + 2 + 5 + data.size());  // tag, 02 00, 04 FF FF 0F 00, data
    EXPECT_EQ(ToHex(bytes.data(), 8), "0A 02 00 04 FF FF 0F 00");
    EXPECT_EQ(Decode(bytes), sent);
}

// Texts of every short length, enough of them to cross the stream's growth many times: each text
// goes in whole whether it fits the room left or makes the stream grow.
TEST(Codec, ShortTextsAcrossTheStreamsGrowth) {
    std::vector<Value> texts;
    // 1024 texts cycle through lengths 0 to 255 four times. The total is the 12-byte header, plus
    // 2 bytes per text, plus 4 * 32640 text bytes, giving 132620 bytes, well past many growth
    // steps from the 1000 floor.
    Bytes expected = Hex("01 02 01 02 00 03 FF 03 02 00 02 00");  // bounds 0..1023
    for (int i = 0; i < 1024; ++i) {
        // Each text repeats a single letter, cycling a to z by index.
        const std::string t(static_cast<size_t>(i % 256), static_cast<char>('a' + i % 26));
        texts.push_back(Ansi(t));
        expected.push_back(0x06);
        expected.push_back(static_cast<uint8_t>(t.size()));
        expected.insert(expected.end(), t.begin(), t.end());
    }
    const ArrayData::Bound bounds[] = {{0, 1023}};
    const Value sent = Value::VariantArray(bounds, texts);
    const Bytes bytes = Encode(sent);
    ASSERT_EQ(bytes.size(), expected.size());
    EXPECT_TRUE(bytes == expected);
    EXPECT_EQ(Decode(bytes), sent);
}

TEST(Codec, StreamsAppendSeveralValuesAndReadValueWalksThem) {
    TSerializeStream s;
    // WriteValue appends each value after the previous one. After SetPosition(0), ReadValue walks
    // them in order, and I4 300 comes back as I2.
    WriteValue(s, I4(300));
    WriteValue(s, Ansi("hi"));
    WriteValue(s, Value::Null());
    s.SetPosition(0);
    Value a, b, c;
    ReadValue(s, a);
    ReadValue(s, b);
    ReadValue(s, c);
    EXPECT_EQ(a, I2(300));
    EXPECT_EQ(b, Ansi("hi"));
    EXPECT_EQ(c, Value::Null());
    EXPECT_EQ(s.Position(), s.Size());
    // At the end of the stream, ReadValue throws and leaves c holding its earlier value.
    EXPECT_THROW(ReadValue(s, c), EStreamFormatError);  // nothing left
    EXPECT_EQ(c, Value::Null());
}

// formatError selects the expected exception: EStreamFormatError with fault NotConvertible, or
// else EWriteError.
struct EncodeFailure {
    std::string name;
    Value value;
    std::u16string message;
    bool formatError;
};

TEST(Codec, ArraysTheEncodingCannotCarryAreRefusedBeforeAByteIsWritten) {
    const ArrayData::Bound two[2] = {{0, 1}, {0, 1}};
    const ArrayData::Bound three[3] = {{0, 0}, {0, 0}, {0, 0}};
    const EncodeFailure cases[] = {
        {"TwoDimensionalBytes", Value::Array(vt::UI1, two), std::u16string(SByteArrayDims), false},
        {"ThreeDimensionalBytes", Value::Array(vt::UI1, three), std::u16string(SByteArrayDims), false},
        {"ThreeDimensionalValues", Value::Array(vt::Variant, three), std::u16string(SArrayDims), false},
        {"ThreeDimensionalIntegers", Value::Array(vt::I4, three), std::u16string(SArrayDims), false},
        {"Dispatch", Value::Opaque(vt::Dispatch), std::u16string(SFormatError), true},
    };
    // Each case starts from a fresh stream, and after the refusal Size must still be 0.
    for (const auto& c : cases) {
        TSerializeStream s;
        try {
            s.WriteArray(c.value);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const EStreamFormatError& e) {
            EXPECT_TRUE(c.formatError) << c.name;
            EXPECT_EQ(e.Fault(), TFormatFault::NotConvertible) << c.name;
            EXPECT_EQ(e.Message(), c.message) << c.name;
        } catch (const EWriteError& e) {
            EXPECT_FALSE(c.formatError) << c.name;
            EXPECT_EQ(e.Message(), c.message) << c.name;
        }
        EXPECT_EQ(s.Size(), 0) << c.name;
    }
    // The message constants are pinned to their exact text.
    EXPECT_EQ(std::u16string(SByteArrayDims), u"Байтовый массив может иметь только одно измерение.");
    EXPECT_EQ(std::u16string(SArrayDims), u"Допустимы массивы только с одним или двумя измерениями.");
    EXPECT_EQ(std::u16string(SFormatError), u"Ошибка в формате данных потока.");
}

TEST(Codec, ARefusedElementStopsTheWholeArray) {
    const ArrayData::Bound two[2] = {{0, 0}, {0, 0}};
    TSerializeStream s;
    // The outer array's second element is a two-dimensional byte array, which is refused with
    // EWriteError mid-array. Bytes written before it stay, because the refusal happens element by
    // element after the header.
    EXPECT_THROW(s.WriteArray(Arr1(0, {I1(1), Value::Array(vt::UI1, two), I1(2)})), EWriteError);
    // The header and the first element stay written; nothing after the refused element.
    EXPECT_EQ(ToHex(s.Memory(), static_cast<size_t>(s.Size())), "01 02 01 02 00 02 02 02 00 02 00 02 01");
}

}  // namespace
}  // namespace veltrane
