// The client library is written separately from the library's own codec; here the two must agree:
// what the client encodes, the library decodes into the expected Value, and the library encodes
// that Value into the very same bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Value.h"
#include "serialisation/uSATransfer.h"
#include "veltrane_client.h"

namespace {

using veltrane::ArrayData;
using veltrane::Value;
namespace vt = veltrane::vt;

using Bytes = std::vector<uint8_t>;

// Builds a one-dimensional Variant array whose bounds run from low to low + size − 1 and puts the
// items there in order. For example, low −2 with one item gives bounds −2..−2, and no items give
// low..low−1.
Value Array1(int32_t low, std::vector<Value> items) {
    Value a = Value::Array1(vt::Variant, low, low + static_cast<int32_t>(items.size()) - 1);
    for (size_t i = 0; i < items.size(); ++i)
        a.ArrayRef().Put(low + static_cast<int32_t>(i), std::move(items[i]));
    return a;
}

// These UTF-8 bytes must decode to the UTF-16 string u"Привет" that the Event case expects.
const vc_value kEvent[] = {vc_text("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"), vc_text("1.5")};
// The client picks the integer width from the value alone. The expected Value shows this: I1 for
// 5, I2 for −300, I4 for 70000 and I8 for 1<<40.
const vc_value kMixed[] = {vc_int(5), vc_int(-300), vc_int(70000), vc_int(1LL << 40), vc_double(1.5),
                           vc_single(0.25f), vc_currency(15000), vc_date(45000.5), vc_bool(1), vc_bool(0),
                           vc_null(), vc_empty(), vc_string8("ab", 2)};
const vc_value kInner[] = {vc_text("x")};
// The second element has no items and bounds 0..−1, which is an empty array rather than a null.
const vc_value kNested[] = {vc_array1(kInner, -2, -2), vc_array1(nullptr, 0, -1)};
const vc_value kGrid[] = {vc_int(1), vc_int(2), vc_int(3), vc_int(4), vc_int(5), vc_int(6)};
const uint8_t kBytes[] = {0x00, 0xFF, 0x7F};
const std::string kLong(300, 'q');  // past the 1-byte length

// One row of the table: the client value to encode and the Value the library must decode from its
// bytes.
struct InteropCase {
    const char* name;
    vc_value client;
    Value decoded;  // what the library's decoder makes of it
};

std::vector<InteropCase> Cases() {
    std::vector<InteropCase> cases;
    cases.push_back({"Event", vc_array1(kEvent, 0, 1), Array1(0, {Value::BStr(u"Привет"), Value::BStr(u"1.5")})});
    cases.push_back({"EveryScalarKind", vc_array1(kMixed, 0, 12),
                     Array1(0, {Value::Integer(vt::I1, 5), Value::Integer(vt::I2, -300), Value::Integer(vt::I4, 70000),
                                Value::Integer(vt::I8, 1LL << 40), Value::Double(1.5), Value::Single(0.25f),
                                Value::Currency(15000), Value::Date(45000.5), Value::Bool(true), Value::Bool(false),
                                Value::Null(), Value(), Value::String("ab")})});
    cases.push_back({"NestedWithNegativeAndEmptyBounds", vc_array1(kNested, 0, 1),
                     Array1(0, {Array1(-2, {Value::BStr(u"x")}), Value::Array1(vt::Variant, 0, -1)})});
    {
        // This makes a 2×3 grid with rows 1..2 and columns −1..1. The loops vary j innermost, so
        // (1,−1)=1, (1,0)=2, (1,1)=3, (2,−1)=4 and so on. This matches the flat order of kGrid.
        const ArrayData::Bound bounds[] = {{1, 2}, {-1, 1}};
        Value grid = Value::Array(vt::Variant, bounds);
        int n = 1;
        for (int32_t i = 1; i <= 2; ++i)
            for (int32_t j = -1; j <= 1; ++j)
                grid.ArrayRef().Put(i, j, Value::Integer(vt::I1, n++));
        cases.push_back({"GridSecondIndexFastest", vc_array2(kGrid, 1, 2, -1, 1), grid});
    }
    {
        // vc_bytes(kBytes, 3, 3) takes three bytes with lower bound 3, so the expected UI1 array
        // spans 3..5.
        Value bytes = Value::Array1(vt::UI1, 3, 5);
        for (int32_t i = 0; i < 3; ++i)
            bytes.ArrayRef().Put(3 + i, Value::Integer(vt::UI1, kBytes[i]));
        cases.push_back({"ByteArrayFromThree", vc_bytes(kBytes, 3, 3), bytes});
    }
    cases.push_back({"SurrogatePair", vc_text("\xF0\x9F\x98\x80"), Value::BStr(u"\U0001F600")});
    cases.push_back({"Long8BitString", vc_string8(kLong.data(), kLong.size()), Value::String(kLong)});
    return cases;
}

TEST(ClientInterop, BothCodecsAgree) {
    for (const InteropCase& c : Cases()) {
        vc_buffer b{};
        ASSERT_EQ(vc_encode(&c.client, &b), VC_OK) << c.name;
        // The bytes are copied out before vc_buffer_free, so the comparisons below still have
        // them.
        const Bytes clientBytes(b.data, b.data + b.size);
        vc_buffer_free(&b);

        Value decoded = veltrane::BufferToSAData(clientBytes.data(), static_cast<int32_t>(clientBytes.size()));
        EXPECT_EQ(decoded, c.decoded) << c.name;

        veltrane::TSerializeStream stream;
        // Encoding the expected Value with the library must give back exactly the client's bytes,
        // not just an equivalent form.
        stream.WriteArray(c.decoded);
        EXPECT_EQ(Bytes(stream.Memory(), stream.Memory() + stream.Size()), clientBytes) << c.name;
    }
}

// The client refuses exactly what the library's decoder would drop for its nesting.
static_assert(VC_MAX_DEPTH == veltrane::MaxNestingDepth);

TEST(ClientInterop, DeepestNestingTheClientSendsIsDecoded) {
    // There are VC_MAX_DEPTH single-element arrays, each pointing at the next slot, ending in an
    // int. The vector is sized up front so those pointers stay valid.
    std::vector<vc_value> chain(VC_MAX_DEPTH + 1);
    chain[VC_MAX_DEPTH] = vc_int(1);
    for (int i = VC_MAX_DEPTH - 1; i >= 0; --i)
        chain[static_cast<size_t>(i)] = vc_array1(&chain[static_cast<size_t>(i) + 1], 0, 0);
    vc_buffer b{};
    ASSERT_EQ(vc_encode(&chain[0], &b), VC_OK);
    const Bytes bytes(b.data, b.data + b.size);
    vc_buffer_free(&b);
    // The deepest chain the client accepts must decode without an exception.
    EXPECT_NO_THROW(veltrane::BufferToSAData(bytes.data(), static_cast<int32_t>(bytes.size())));
}

}  // namespace
