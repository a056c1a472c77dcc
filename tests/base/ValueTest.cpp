/*
 * Tests Value, a tagged value holding integers of several widths, floats, currency, dates,
 * booleans, several string kinds, arrays, opaque kinds and shared references, and ArrayData, the
 * storage behind its arrays. Factories build values, coercions such as ToInt64 and ConvertTo
 * parse, round and range-check them, and ArrayData indexes by bounds in row-major order. Byte
 * arrays keep raw contiguous bytes while other arrays keep Values. The copy, move and assignment
 * tests run every kind over every other to check the union contents are kept or released exactly
 * once. BaseUnitInit runs once for the suite, before the text coercions run.
 */
#include "base/Value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <limits>
#include <memory>
#include <vector>

#include "base/BaseUnit.h"
#include "base/Exceptions.h"

namespace veltrane {
namespace {

class ValueTest : public ::testing::Test {
protected:
    // Runs once before the suite, so text parsing such as "12,5" uses the module settings.
    static void SetUpTestSuite() { BaseUnitInit(); }
};

// ---- Integer factories: truncation to the kind's width and sign ---------------------------

struct IntegerCase {
    // The vt code given to Value::Integer.
    uint16_t kind;
    // The 64-bit input handed to the factory.
    int64_t in;
    // What IntValue and ToInt64 must read back after truncation to the kind.
    int64_t stored;
};

// Integer keeps the low bits for the kind's width and reads them with its sign: I1 200 is 0xC8,
// read as -56; UI2 70000 is 0x11170, leaving 0x1170 = 4464; I1 -129 leaves 0x7F = 127.
TEST_F(ValueTest, IntegerTruncatesToKindWidthAndSign) {
    const IntegerCase cases[] = {
        {vt::UI1, 200, 200},       {vt::I1, 200, -56},          {vt::I1, -129, 127},
        {vt::UI1, -1, 255},        {vt::I2, 40000, -25536},     {vt::UI2, 70000, 4464},
        {vt::UI2, -1, 65535},      {vt::I4, 0x80000000LL, INT32_MIN},
        {vt::UI4, -1, 4294967295LL}, {vt::UI4, 0x100000005LL, 5}, {vt::I8, INT64_MIN, INT64_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " in " << c.in);
        const Value v = Value::Integer(c.kind, c.in);
        EXPECT_EQ(v.Type(), c.kind);
        EXPECT_EQ(v.IntValue(), c.stored);
        EXPECT_EQ(v.ToInt64(), c.stored);
    }
    // All 64 bits of -1 kept and read unsigned give UINT64_MAX.
    EXPECT_EQ(Value::Integer(vt::UI8, -1).UInt64Value(), UINT64_MAX);
    // Only integer kinds are accepted; floating, boolean, text, Empty and array-flagged kinds
    // throw.
    for (uint16_t bad : {vt::Empty, vt::R8, vt::Bool, vt::BStr, uint16_t(vt::Array | vt::I4)})
        EXPECT_THROW(Value::Integer(bad, 1), Exception) << bad;
}

// ---- Coercions: rounding, parsing, range ---------------------------------------------------

struct ToIntCase {
    const char* name;
    Value v;
    int64_t expected;
};

// Floats, dates and currency round half to even: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2. Currency
// counts ten-thousandths, so 25000 is 2.5 and -25001 is -2.5001, which rounds to -3. Bool true is
// -1. Texts accept ',' or '.', outer blanks, a sign, an exponent and the exact INT64_MAX digits.
TEST_F(ValueTest, ToInt64RoundsHalfToEvenAndParsesTexts) {
    const ToIntCase cases[] = {
        {"R8 2.5", Value::Double(2.5), 2},
        {"R8 3.5", Value::Double(3.5), 4},
        {"R8 -2.5", Value::Double(-2.5), -2},
        {"R8 -2.6", Value::Double(-2.6), -3},
        {"R4 0.5", Value::Single(0.5f), 0},
        {"R4 1.5", Value::Single(1.5f), 2},
        {"Date 1.5", Value::Date(1.5), 2},
        {"Currency 2.5", Value::Currency(25000), 2},
        {"Currency 3.5", Value::Currency(35000), 4},
        {"Currency -2.5", Value::Currency(-25000), -2},
        {"Currency -2.5001", Value::Currency(-25001), -3},
        {"Currency 0.4999", Value::Currency(4999), 0},
        {"Bool true", Value::Bool(true), -1},
        {"Bool false", Value::Bool(false), 0},
        {"Empty", Value(), 0},
        {"UI8 max int64", Value::UInt64(INT64_MAX), INT64_MAX},
        {"text comma", Value::BStr(u"12,5"), 12},
        {"text point", Value::UString(u"13.5"), 14},
        {"text blanks", Value::BStr(u"  -7 "), -7},
        {"text plus", Value::String("+42"), 42},
        {"text exponent", Value::BStr(u"1e3"), 1000},
        {"text exact int64", Value::BStr(u"9223372036854775807"), INT64_MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(c.v.ToInt64(), c.expected) << c.name;
}

TEST_F(ValueTest, ConversionsWithoutAFormThrow) {
    std::vector<std::pair<const char*, Value>> noNumber = {
        {"Null", Value::Null()},
        {"array", Value::Array1(vt::Variant, 0, 1)},
        {"Error", Value::Error(5)},
        {"Dispatch", Value::Opaque(vt::Dispatch)},
        {"letters", Value::BStr(u"abc")},
        {"empty text", Value::BStr(u"")},
        {"two separators", Value::BStr(u"1,2,3")},
        {"double sign", Value::BStr(u"+-1")},
        {"inner blank", Value::BStr(u"1 2")},
        {"inf text", Value::BStr(u"inf")},
        {"nan text", Value::BStr(u"nan")},
    };
    for (const auto& [name, v] : noNumber) {
        SCOPED_TRACE(name);
        EXPECT_THROW(v.ToInt64(), Exception);
        EXPECT_THROW(v.ToDouble(), Exception);
        EXPECT_THROW(v.ToCurrency(), Exception);
        EXPECT_THROW(v.ToBool(), Exception);
    }
    // These have a number, but no int64 can hold it: 2^63 is one past INT64_MAX, and the 20-digit
    // text is past it too. Only ToInt64 is checked here.
    std::vector<std::pair<const char*, Value>> overflow = {
        {"NaN", Value::Double(std::nan(""))},
        {"1e300", Value::Double(1e300)},
        {"2^63", Value::Double(9223372036854775808.0)},
        {"UI8 max", Value::UInt64(UINT64_MAX)},
        {"huge text", Value::BStr(u"1e400")},
        {"big integer text", Value::BStr(u"99999999999999999999")},
    };
    for (const auto& [name, v] : overflow) EXPECT_THROW(v.ToInt64(), Exception) << name;
}

TEST_F(ValueTest, ToDoubleToCurrencyToBool) {
    EXPECT_EQ(Value::Currency(15000).ToDouble(), 1.5);
    EXPECT_EQ(Value::BStr(u"-0,25").ToDouble(), -0.25);
    // UINT64_MAX becomes the nearest double, 2^64.
    EXPECT_EQ(Value::UInt64(UINT64_MAX).ToDouble(), 18446744073709551615.0);
    EXPECT_EQ(Value::Single(0.1f).ToDouble(), static_cast<double>(0.1f));
    // A text below the smallest double gives 0 instead of throwing.
    EXPECT_EQ(Value::BStr(u"1e-400").ToDouble(), 0.0);

    EXPECT_EQ(Value::Double(1.5).ToCurrency(), 15000);
    // -0.00005 is exactly half a ten-thousandth, and half to even lands on 0.
    EXPECT_EQ(Value::Double(-0.00005).ToCurrency(), 0);  // half to even at the 4th digit
    EXPECT_EQ(Value::Integer(vt::I4, -3).ToCurrency(), -30000);
    EXPECT_EQ(Value::BStr(u"1,2345").ToCurrency(), 12345);
    EXPECT_EQ(Value::Bool(true).ToCurrency(), -10000);
    // (INT64_MAX / 10000 + 1) * 10000 passes INT64_MAX, and so does 1e15 * 10000 = 1e19, so both
    // throw.
    EXPECT_THROW(Value::Integer(vt::I8, INT64_MAX / 10000 + 1).ToCurrency(), Exception);
    EXPECT_THROW(Value::Double(1e15).ToCurrency(), Exception);

    // Numbers are true when nonzero, with -0.0 false; texts are read as true or false regardless
    // of case and outer blanks, else as a number, so "-1,5" is true and "yes" throws.
    const std::pair<Value, bool> bools[] = {
        {Value::Integer(vt::I4, 2), true},   {Value::Integer(vt::UI1, 0), false},
        {Value::Double(0.1), true},          {Value::Double(-0.0), false},
        {Value::Currency(1), true},          {Value::BStr(u"TRUE"), true},
        {Value::BStr(u" false "), false},    {Value::String("True"), true},
        {Value::BStr(u"0"), false},          {Value::BStr(u"-1,5"), true},
        {Value(), false},                    {Value::UInt64(UINT64_MAX), true},
    };
    for (const auto& [v, expected] : bools) EXPECT_EQ(v.ToBool(), expected) << testing::PrintToString(v);
    EXPECT_THROW(Value::BStr(u"yes").ToBool(), Exception);
}

// Unlike Integer, ConvertTo range-checks integer targets: 256 to UI1 throws where truncation would
// keep 0. R4 beyond float range, a Date from 1e9, a target of Error and an array to I4 throw too.
TEST_F(ValueTest, ConvertToRangeChecksIntegerKinds) {
    EXPECT_EQ(Value::Integer(vt::I4, 200).ConvertTo(vt::UI1), Value::Integer(vt::UI1, 200));
    EXPECT_THROW(Value::Integer(vt::I4, 256).ConvertTo(vt::UI1), Exception);
    EXPECT_THROW(Value::Integer(vt::I4, -1).ConvertTo(vt::UI4), Exception);
    EXPECT_THROW(Value::Integer(vt::I4, 128).ConvertTo(vt::I1), Exception);
    EXPECT_THROW(Value::Integer(vt::I8, -1).ConvertTo(vt::UI8), Exception);
    EXPECT_EQ(Value::BStr(u"18446744073709551615").ConvertTo(vt::UI8), Value::UInt64(UINT64_MAX));
    EXPECT_THROW(Value::Double(1e39).ConvertTo(vt::R4), Exception);
    EXPECT_THROW(Value::Double(1e9).ConvertTo(vt::Date), Exception);
    EXPECT_EQ(Value::Integer(vt::I2, 7).ConvertTo(vt::BStr), Value::BStr(u"7"));
    EXPECT_EQ(Value::BStr(u"x").ConvertTo(vt::String), Value::String("x"));
    EXPECT_THROW(Value::Integer(vt::I4, 1).ConvertTo(vt::Error), Exception);
    EXPECT_THROW(Value::Array1(vt::Variant, 0, 0).ConvertTo(vt::I4), Exception);
}

// ---- Arrays ---------------------------------------------------------------------------------

TEST_F(ValueTest, ArrayBoundsCountAndRowMajorOrder) {
    // Bounds -1..0 and 5..7 give 2 * 3 = 6 elements.
    const ArrayData::Bound b[] = {{-1, 0}, {5, 7}};
    Value v = Value::Array(vt::Variant, b);
    EXPECT_EQ(v.Type(), vt::Array | vt::Variant);
    ArrayData& a = v.ArrayRef();
    ASSERT_EQ(a.Dims(), 2);
    EXPECT_EQ(a.Low(0), -1);
    EXPECT_EQ(a.High(1), 7);
    ASSERT_EQ(a.Count(), 6u);
    // Element (i, j) holds i * 10 + j, e.g. (-1, 5) holds -5; its linear position is (i + 1) * 3 +
    // (j - 5), so (0, 6) is position 4.
    for (int32_t i = -1; i <= 0; ++i)
        for (int32_t j = 5; j <= 7; ++j) a.Put(i, j, Value::Integer(vt::I4, i * 10 + j));
    // Linear order: the last index varies fastest.
    const int64_t expected[] = {-5, -4, -3, 5, 6, 7};
    for (size_t p = 0; p < 6; ++p) EXPECT_EQ(a.At(p).IntValue(), expected[p]) << p;
    EXPECT_EQ(a.Get(0, 6), Value::Integer(vt::I4, 6));
}

// Get and Put need one index per dimension, At takes a linear position below Count, Bounds only
// existing dimensions, and ArrayRef only arrays.
TEST_F(ValueTest, ArrayIndexingRefusesWhatIsOutside) {
    Value v = Value::Array1(vt::Variant, 1, 2);
    ArrayData& a = v.ArrayRef();
    EXPECT_THROW(a.Get(0), Exception);
    EXPECT_THROW(a.Get(3), Exception);
    EXPECT_THROW(a.Get(1, 1), Exception);  // wrong number of indices
    EXPECT_THROW(a.Put(INT32_MIN, Value()), Exception);
    EXPECT_THROW(a.At(2), Exception);
    EXPECT_THROW(a.Bounds(1), Exception);
    EXPECT_THROW(Value::Integer(vt::I4, 1).ArrayRef(), Exception);

    // A high bound of low - 1 makes a legal empty dimension; an empty byte array has no storage,
    // so Bytes() is null.
    Value empty = Value::Array1(vt::Variant, 0, -1);
    EXPECT_EQ(empty.ArrayRef().Count(), 0u);
    EXPECT_THROW(empty.ArrayRef().Get(0), Exception);
    Value bytesEmpty = Value::Array1(vt::UI1, 0, -1);
    EXPECT_EQ(bytesEmpty.ArrayRef().Bytes(), nullptr);
}

TEST_F(ValueTest, ArrayCreationRefusesBadShapes) {
    struct Shape {
        const char* name;
        uint16_t kind;
        std::vector<ArrayData::Bound> bounds;
    };
    // Each shape must throw: 65536 * 32768 = 2^31 elements passes MaxCount, the full int32 range
    // holds 2^32 elements, and Empty, Null, Dispatch or flagged element kinds are refused.
    const Shape bad[] = {
        {"no dimension", vt::Variant, {}},
        {"five dimensions", vt::Variant, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
        {"high below low - 1", vt::Variant, {{0, -2}}},
        {"count past MaxCount", vt::UI1, {{0, 65535}, {0, 32767}}},
        {"full int32 range", vt::UI1, {{INT32_MIN, INT32_MAX}}},
        {"product overflowing 64 bits", vt::UI1, {{INT32_MIN, INT32_MAX}, {INT32_MIN, INT32_MAX}, {0, 1}}},
        {"element kind Empty", vt::Empty, {{0, 0}}},
        {"element kind Null", vt::Null, {{0, 0}}},
        {"element kind Dispatch", vt::Dispatch, {{0, 0}}},
        {"flagged element kind", vt::Array | vt::Variant, {{0, 0}}},
    };
    for (const auto& s : bad) EXPECT_THROW(Value::Array(s.kind, s.bounds), Exception) << s.name;
    // An empty dimension makes every size legal, however large the others.
    const ArrayData::Bound emptyOne[] = {{INT32_MIN, INT32_MAX}, {0, -1}};
    // The product is 2^32 * 0 = 0, so the huge first dimension is accepted.
    EXPECT_EQ(Value::Array(vt::Variant, emptyOne).ArrayRef().Count(), 0u);
}

// A new typed array holds the element kind's zero in every slot, and Put converts to that kind:
// Currency 15000 becomes R8 1.5, I4 2 becomes Bool true, Double 200.4 becomes UI1 200; a Variant
// array keeps the value as given.
TEST_F(ValueTest, TypedArraysStartAtZeroAndCoerceOnPut) {
    struct Case {
        uint16_t kind;
        Value zero;
        Value put;
        Value stored;
    };
    const Case cases[] = {
        {vt::I4, Value::Integer(vt::I4, 0), Value::BStr(u"42"), Value::Integer(vt::I4, 42)},
        {vt::BStr, Value::BStr(u""), Value::Integer(vt::I1, -3), Value::BStr(u"-3")},
        {vt::R8, Value::Double(0), Value::Currency(15000), Value::Double(1.5)},
        {vt::Bool, Value::Bool(false), Value::Integer(vt::I4, 2), Value::Bool(true)},
        {vt::Variant, Value(), Value::Integer(vt::UI2, 9), Value::Integer(vt::UI2, 9)},
        {vt::UI1, Value::Integer(vt::UI1, 0), Value::Double(200.4), Value::Integer(vt::UI1, 200)},
        {vt::String, Value::String(""), Value::BStr(u"ab"), Value::String("ab")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "element kind " << c.kind);
        Value v = Value::Array1(c.kind, 0, 1);
        ArrayData& a = v.ArrayRef();
        EXPECT_EQ(a.Get(0), c.zero);
        EXPECT_EQ(a.Get(1), c.zero);
        a.Put(1, c.put);
        EXPECT_EQ(a.Get(1), c.stored);
    }
    Value bytes = Value::Array1(vt::UI1, 0, 0);
    // 256 does not fit UI1, so Put throws; At refuses a byte array, whose elements are read
    // through Get or Bytes().
    EXPECT_THROW(bytes.ArrayRef().Put(0, Value::Integer(vt::I4, 256)), Exception);
    EXPECT_THROW(bytes.ArrayRef().At(0), Exception);
    Value ints = Value::Array1(vt::I4, 0, 0);
    EXPECT_THROW(ints.ArrayRef().Put(0, Value::BStr(u"x")), Exception);
    EXPECT_EQ(ints.ArrayRef().Get(0), Value::Integer(vt::I4, 0));  // a failed Put changes nothing
}

TEST_F(ValueTest, ByteArraysAreContiguous) {
    // Bounds -2..1 map onto Bytes()[0..3], so index 1 is Bytes()[3] and -2 is Bytes()[0]; new
    // bytes are zero.
    Value v = Value::Array1(vt::UI1, -2, 1);
    ArrayData& a = v.ArrayRef();
    ASSERT_TRUE(a.IsBytes());
    ASSERT_NE(a.Bytes(), nullptr);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(a.Bytes()[i], 0);
    a.Bytes()[3] = 0xAB;
    EXPECT_EQ(a.Get(1), Value::Integer(vt::UI1, 0xAB));
    a.Put(-2, Value::Integer(vt::I4, 7));
    EXPECT_EQ(a.Bytes()[0], 7);
}

// ---- Value semantics ------------------------------------------------------------------------

TEST_F(ValueTest, CopiesAreDeepAndMovesLeaveEmpty) {
    Value inner = Value::Array1(vt::UI1, 0, 2);
    Value outer = Value::Array1(vt::Variant, 0, 1);
    outer.ArrayRef().Put(0, inner);
    outer.ArrayRef().Put(1, Value::BStr(u"a long text that does not fit a small buffer"));

    // Changing the copy's nested bytes and text must leave outer untouched, so copying reaches
    // into nested arrays.
    Value copy = outer;
    EXPECT_EQ(copy, outer);
    copy.ArrayRef().At(0).ArrayRef().Bytes()[0] = 9;
    copy.ArrayRef().Put(1, Value::BStr(u"changed"));
    EXPECT_EQ(outer.ArrayRef().At(0).ArrayRef().Bytes()[0], 0);
    EXPECT_EQ(outer.ArrayRef().Get(1).WideText(), u"a long text that does not fit a small buffer");
    EXPECT_FALSE(copy == outer);

    // A move keeps the same ArrayData address and leaves the source Empty.
    const ArrayData* before = &outer.ArrayRef();
    Value moved = std::move(outer);
    EXPECT_EQ(&moved.ArrayRef(), before);  // no copy
    EXPECT_TRUE(outer.IsEmpty());          // NOLINT(bugprone-use-after-move)
}

// Each assignment takes an element living inside the very array it replaces; the result must still
// equal nested.
TEST_F(ValueTest, AssigningAPartOfItselfIsSafe) {
    Value v = Value::Array1(vt::Variant, 0, 0);
    Value nested = Value::Array1(vt::Variant, 0, 0);
    nested.ArrayRef().Put(0, Value::BStr(u"kept after the outer array goes away"));
    v.ArrayRef().Put(0, nested);

    Value w = v;
    w = w.ArrayRef().At(0);  // copy from inside
    EXPECT_EQ(w, nested);
    v = std::move(v.ArrayRef().At(0));  // move from inside
    EXPECT_EQ(v, nested);
    v = v;  // NOLINT: self-assignment
    EXPECT_EQ(v, nested);
}

// Every pair of kinds through every way a Value is copied, moved and assigned: the contents
// live in a union, so a wrong member kept alive or ended twice shows here (and under ASan as a
// leak or a double free).
TEST_F(ValueTest, EveryKindSurvivesCopyMoveAndAssignmentOverEveryOther) {
    // The samples cover trivial kinds, short and long texts of each string kind, byte and nested
    // arrays and a ByRef, so every pair of union members meets.
    auto bytes = Value::Array1(vt::UI1, 0, 2);
    bytes.ArrayRef().Bytes()[1] = 7;
    auto nested = Value::Array1(vt::Variant, 0, 1);
    nested.ArrayRef().Put(0, Value::String("a text longer than any small-string buffer"));
    nested.ArrayRef().Put(1, bytes);
    const Value samples[] = {
        Value(),
        Value::Null(),
        Value::Integer(vt::I8, -5),
        Value::Double(2.5),
        Value::String("ab"),
        Value::String("a text longer than any small-string buffer"),
        Value::BStr(u"an OLE string longer than any small-string buffer"),
        Value::UString(u"x"),
        bytes,
        nested,
        Value::ByRef(std::make_shared<Value>(Value::BStr(u"target"))),
    };
    // Each ordered pair of the 11 samples, 121 in all, goes through copy assignment, move
    // assignment and move construction; every moved-from Value must be Empty.
    for (const Value& a : samples) {
        for (const Value& b : samples) {
            SCOPED_TRACE(testing::Message() << "from " << a.Type() << " to " << b.Type());
            Value copied = a;
            copied = b;
            EXPECT_EQ(copied, b);
            Value moved = a;
            Value source = b;
            moved = std::move(source);
            EXPECT_EQ(moved, b);
            EXPECT_TRUE(source.IsEmpty());  // NOLINT(bugprone-use-after-move)
            Value constructed(std::move(moved));
            EXPECT_EQ(constructed, b);
            EXPECT_TRUE(moved.IsEmpty());  // NOLINT(bugprone-use-after-move)
        }
        Value self = a;
        Value& alias = self;
        self = std::move(alias);  // moving a Value onto itself keeps it
        EXPECT_EQ(self, a);
    }
    // Raw accessors of a kind without raw bits answer zero, not the bytes of its contents.
    EXPECT_EQ(Value::String("a text longer than any small-string buffer").IntValue(), 0);
    EXPECT_EQ(Value::BStr(u"x").DoubleValue(), 0.0);
    EXPECT_FALSE(nested.BoolValue());
}

TEST_F(ValueTest, ByteArrayFromBytesCopiesThemOnce) {
    const uint8_t data[] = {1, 2, 3, 250};
    // The four bytes land at bounds -1..2; Values() stays empty because a byte array keeps only
    // raw bytes.
    const Value v = Value::ByteArray(-1, data);
    Value expected = Value::Array1(vt::UI1, -1, 2);
    std::copy(std::begin(data), std::end(data), expected.ArrayRef().Bytes());
    EXPECT_EQ(v, expected);
    EXPECT_TRUE(v.ArrayRef().Values().empty());

    // No bytes give an empty array with high = low - 1, here 5..4.
    const Value none = Value::ByteArray(5, {});
    EXPECT_EQ(none.ArrayRef().Count(), 0u);
    EXPECT_EQ(none.ArrayRef().Low(0), 5);
    EXPECT_EQ(none.ArrayRef().High(0), 4);
    // The high bound would pass the 32-bit range.
    EXPECT_THROW(Value::ByteArray(INT32_MAX, std::span<const uint8_t>(data, 2)), Exception);
    // One byte at INT32_MAX gives high exactly INT32_MAX.
    EXPECT_EQ(Value::ByteArray(INT32_MAX, std::span<const uint8_t>(data, 1)).ArrayRef().High(0), INT32_MAX);
}

TEST_F(ValueTest, VariantArrayTakesItsElementsInLinearOrder) {
    // Even i gives I4 and odd i gives a String, so a misplaced element shows as a kind mismatch.
    std::vector<Value> elements;
    for (int i = 0; i < 6; ++i) elements.push_back(i % 2 ? Value::String("s" + std::to_string(i)) : Value::Integer(vt::I4, i));
    const ArrayData::Bound bounds[] = {{1, 2}, {-1, 1}};
    // In row-major order element (i, j) is elements[(i - 1) * 3 + (j + 1)]: (1, 1) is 2 and (2, 0)
    // is 4.
    const Value v = Value::VariantArray(bounds, elements);
    const ArrayData& a = v.ArrayRef();
    EXPECT_EQ(v.Type(), vt::Array | vt::Variant);
    EXPECT_EQ(a.Get(1, -1), elements[0]);
    EXPECT_EQ(a.Get(1, 1), elements[2]);
    EXPECT_EQ(a.Get(2, 0), elements[4]);
    ASSERT_EQ(a.Values().size(), 6u);
    EXPECT_EQ(a.Values()[5], elements[5]);

    struct Bad {
        const char* name;
        std::vector<ArrayData::Bound> bounds;
        size_t elements;
    };
    const Bad bad[] = {
        {"fewer elements than the bounds hold", {{0, 2}}, 2},
        {"more elements than the bounds hold", {{0, 2}}, 4},
        {"no dimension", {}, 0},
        {"high below low - 1", {{0, -2}}, 0},
    };
    // The element count must equal the bounds' product exactly, and the bounds follow the same
    // rules as Value::Array.
    for (const auto& b : bad)
        EXPECT_THROW(Value::VariantArray(b.bounds, std::vector<Value>(b.elements)), Exception) << b.name;
}

TEST_F(ValueTest, VariantArrayBuiltInPlaceCopiesAndFailsCleanly) {
    const ArrayData::Bound bounds[] = {{0, 1}, {0, 2}};
    int calls = 0;
    // The generator runs once per element in linear order, 2 * 3 = 6 calls: call 6 is even, so (1,
    // 2) holds I4 6; call 1 is odd, giving a text ending in 'a' + 1 = 'b' at (0, 0).
    const Value v = Value::VariantArray(bounds, [&] {
        ++calls;
        return calls % 2 ? Value::BStr(u"an element long enough to live on the heap " + std::u16string(1, char16_t(u'a' + calls)))
                         : Value::Integer(vt::I4, calls);
    });
    EXPECT_EQ(calls, 6);
    EXPECT_EQ(v.ArrayRef().Get(1, 2), Value::Integer(vt::I4, 6));
    EXPECT_EQ(v.ArrayRef().Get(0, 0).WideText().back(), u'b');

    // Copies (construction and assignment) are deep and own their storage.
    Value copy = v;
    // Starts with one dimension; assignment must take v's two dimensions along with its elements.
    ArrayData assigned(vt::Variant, std::span<const ArrayData::Bound>(bounds, 1));
    assigned = v.ArrayRef();
    copy.ArrayRef().Put(0, 0, Value::Null());
    assigned.Put(1, 1, Value::Null());
    EXPECT_EQ(v.ArrayRef().Get(0, 0).WideText().back(), u'b');
    // (1, 1) is position 4, filled by call 5, so its text ends in 'a' + 5 = 'f'.
    EXPECT_EQ(v.ArrayRef().Get(1, 1), Value::BStr(u"an element long enough to live on the heap f"));
    EXPECT_EQ(assigned.Dims(), 2);
    EXPECT_EQ(assigned.Get(0, 0), v.ArrayRef().Get(0, 0));

    // A failing element: what was built is released (ASan reports a leak otherwise).
    calls = 0;
    // The fourth call throws; the Exception must reach the caller and no further element is asked
    // for.
    EXPECT_THROW(Value::VariantArray(bounds,
                                     [&] {
                                         if (++calls == 4) throw Exception(u"element 4");
                                         return Value::String("an element long enough to live on the heap");
                                     }),
                 Exception);
    EXPECT_EQ(calls, 4);
    // Refused bounds throw before any element is asked for.
    const ArrayData::Bound bad[] = {{0, -2}};
    calls = 0;
    EXPECT_THROW(Value::VariantArray(bad, [&] { return Value::Integer(vt::I4, ++calls); }), Exception);
    EXPECT_EQ(calls, 0);
    const ArrayData::Bound none[] = {{3, 2}};
    // Bounds 3..2 hold nothing, so the generator is never called.
    const Value empty = Value::VariantArray(none, [&] { return Value::Integer(vt::I4, ++calls); });
    EXPECT_EQ(empty.ArrayRef().Count(), 0u);
    EXPECT_TRUE(empty.ArrayRef().Values().empty());
    EXPECT_EQ(calls, 0);
}

// Equality needs the same kind and the same bits: 1 as I4 and as I2 differ, 0.0 and -0.0 differ in
// the sign bit, and two NaNs from std::nan with the same bits are equal. Opaque takes only an
// unflagged interface kind such as Dispatch.
TEST_F(ValueTest, EqualityIsByTypeAndBits) {
    EXPECT_FALSE(Value::Integer(vt::I4, 1) == Value::Integer(vt::I2, 1));
    EXPECT_FALSE(Value::BStr(u"a") == Value::UString(u"a"));
    EXPECT_FALSE(Value::Double(0.0) == Value::Double(-0.0));
    EXPECT_EQ(Value::Double(std::nan("")), Value::Double(std::nan("")));
    EXPECT_FALSE(Value::Array1(vt::Variant, 0, 1) == Value::Array1(vt::Variant, 1, 2));
    EXPECT_EQ(Value::Opaque(vt::Dispatch), Value::Opaque(vt::Dispatch));
    EXPECT_THROW(Value::Opaque(vt::I4), Exception);
    EXPECT_THROW(Value::Opaque(vt::Dispatch | vt::Array), Exception);
}

// Type adds vt::ByRef to the target's type, Kind gives the target's kind, and reads go to the
// target.
TEST_F(ValueTest, ByRefFollowsItsSharedTarget) {
    auto target = std::make_shared<Value>(Value::Integer(vt::I4, 5));
    const Value ref = Value::ByRef(target);
    EXPECT_TRUE(ref.IsByRef());
    EXPECT_EQ(ref.Type(), vt::ByRef | vt::I4);
    EXPECT_EQ(ref.Kind(), vt::I4);
    EXPECT_EQ(ref.IntValue(), 5);
    EXPECT_EQ(ref.ToText(), u"5");

    *target = Value::Array1(vt::UI1, 0, 0);  // the reference sees the new contents and type
    EXPECT_TRUE(ref.IsArray());
    EXPECT_EQ(ref.Type(), vt::ByRef | vt::Array | vt::UI1);
    Value copy = ref;
    copy.ArrayRef().Bytes()[0] = 3;  // copies of a reference share the target
    EXPECT_EQ(target->ArrayRef().Bytes()[0], 3);

    // A reference needs a target; a null one throws.
    EXPECT_THROW(Value::ByRef(nullptr), Exception);
}

// a and b refer to each other; Deref must stop and give an Empty value, and Type then has no kind
// beside vt::ByRef.
TEST_F(ValueTest, LoopingReferenceEndsEmptyInsteadOfHanging) {
    auto a = std::make_shared<Value>();
    auto b = std::make_shared<Value>(Value::ByRef(a));
    *a = Value::ByRef(b);
    EXPECT_TRUE(a->Deref().IsEmpty());
    EXPECT_EQ(a->Type(), vt::ByRef);
    EXPECT_EQ(a->ToText(), u"");
    a->Deref() = Value::Integer(vt::I4, 1);  // lands in scratch, not in a shared stand-in
    EXPECT_TRUE(b->Deref().IsEmpty());
    *a = Value();  // break the cycle so both are freed
}

// Flags are named before the kind; an unknown code such as 0x24 shows as '$' and three hex digits.
TEST_F(ValueTest, VarTypeAsTextNamesFlagsAndUnknownCodes) {
    EXPECT_EQ(VarTypeAsText(vt::Array | vt::Variant), u"Array Variant");
    EXPECT_EQ(VarTypeAsText(vt::ByRef | vt::BStr), u"Ref OleStr");
    EXPECT_EQ(VarTypeAsText(0x24), u"$024");
}

}  // namespace
}  // namespace veltrane
