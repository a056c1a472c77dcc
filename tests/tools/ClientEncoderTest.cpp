// The client library's encoder and framing, byte for byte against the wire format's own examples.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "veltrane_client.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Encodes into a fresh, empty buffer and copies the bytes out before freeing it. A failed encode
// is reported through EXPECT rather than ASSERT, so the helper still returns whatever the buffer
// holds, and the caller's comparison fails as well.
Bytes Encode(const vc_value& v) {
    vc_buffer b{};
    vc_error e = vc_encode(&v, &b);
    EXPECT_EQ(e, VC_OK) << vc_strerror(e);
    Bytes out(b.data, b.data + b.size);
    vc_buffer_free(&b);
    return out;
}

// Element storage for the array cases; views point into these.
const vc_value kAbCd8[] = {vc_string8("ab", 2), vc_string8("cd", 2)};
// vc_text takes UTF-8 and is expected to come out as two-byte units behind a four-byte unit count,
// unlike the one-byte characters of kAbCd8.
const vc_value kAbCdOle[] = {vc_text("ab"), vc_text("cd")};
// Four elements fill a 0..1 by 0..1 grid, and the expected bytes show them in stored order, 1 2 3
// 4.
const vc_value kGrid[] = {vc_int(1), vc_int(2), vc_int(3), vc_int(4)};
const uint8_t kThreeBytes[] = {0x0A, 0x0B, 0x0C};
const vc_value kInner[] = {vc_int(-1)};
// The inner array's bounds are both -5, so this case checks that negative bounds survive inside a
// nested array, and that a bool follows the nested value.
const vc_value kNested[] = {vc_array1(kInner, -5, -5), vc_bool(0)};

// The name becomes the generated test name through the lambda at the end of each instantiation, so
// it must be a unique identifier.
struct EncodeCase {
    const char* name;
    vc_value value;
    Bytes expected;
};

class Encoding : public testing::TestWithParam<EncodeCase> {};

TEST_P(Encoding, MatchesWireBytes) {
    EXPECT_EQ(Encode(GetParam().value), GetParam().expected);
}

// The integer cases sit on both sides of each width change (127/128, -128/-129, 32767/32768,
// 2147483647/2147483648), so choosing the wrong width changes the byte count. For example, 300 is
// 0x012C and follows its tag low byte first, as 0x2C 0x01.
INSTANTIATE_TEST_SUITE_P(
    Examples, Encoding,
    testing::Values(
        EncodeCase{"ArrayOfTwo8BitStrings", vc_array1(kAbCd8, 0, 1),
                   {0x01, 0x02, 0x01, 0x02, 0x00, 0x02, 0x01, 0x02, 0x00, 0x02, 0x00,
                    0x06, 0x02, 'a', 'b', 0x06, 0x02, 'c', 'd'}},
        EncodeCase{"ArrayOfTwoOleStrings", vc_array1(kAbCdOle, 0, 1),
                   {0x01, 0x02, 0x01, 0x02, 0x00, 0x02, 0x01, 0x02, 0x00, 0x02, 0x00,
                    0x12, 0x02, 0x00, 0x00, 0x00, 'a', 0x00, 'b', 0x00,
                    0x12, 0x02, 0x00, 0x00, 0x00, 'c', 0x00, 'd', 0x00}},
        EncodeCase{"TwoDimensionsSecondIndexFastest", vc_array2(kGrid, 0, 1, 0, 1),
                   {0x01, 0x02, 0x02, 0x02, 0x00, 0x02, 0x01, 0x02, 0x00, 0x02, 0x01,
                    0x02, 0x01, 0x02, 0x02, 0x02, 0x03, 0x02, 0x04}},
        EncodeCase{"EmptyArrayIsHeaderOnly", vc_array1(nullptr, 0, -1),
                   {0x01, 0x02, 0x01, 0x02, 0x00, 0x02, 0xFF, 0x02, 0x00, 0x02, 0x00}},
        EncodeCase{"NestedArrayKeepsNegativeBounds", vc_array1(kNested, 0, 1),
                   {0x01, 0x02, 0x01, 0x02, 0x00, 0x02, 0x01, 0x02, 0x00, 0x02, 0x00,
                    0x01, 0x02, 0x01, 0x02, 0xFB, 0x02, 0xFB, 0x02, 0x00, 0x02, 0x00, 0x02, 0xFF,
                    0x08}},
        EncodeCase{"Int300", vc_int(300), {0x03, 0x2C, 0x01}},
        EncodeCase{"IntMinus1", vc_int(-1), {0x02, 0xFF}},
        EncodeCase{"Int70000", vc_int(70000), {0x04, 0x70, 0x11, 0x01, 0x00}},
        EncodeCase{"Int2147483648", vc_int(2147483648LL), {0x13, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00}},
        EncodeCase{"Int127", vc_int(127), {0x02, 0x7F}},
        EncodeCase{"Int128", vc_int(128), {0x03, 0x80, 0x00}},
        EncodeCase{"IntMinus128", vc_int(-128), {0x02, 0x80}},
        EncodeCase{"IntMinus129", vc_int(-129), {0x03, 0x7F, 0xFF}},
        EncodeCase{"Int32767", vc_int(32767), {0x03, 0xFF, 0x7F}},
        EncodeCase{"Int32768", vc_int(32768), {0x04, 0x00, 0x80, 0x00, 0x00}},
        EncodeCase{"Int2147483647", vc_int(2147483647), {0x04, 0xFF, 0xFF, 0xFF, 0x7F}},
        EncodeCase{"IntMinus2147483649", vc_int(-2147483649LL), {0x13, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF}},
        EncodeCase{"Double1_5", vc_double(1.5), {0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F}},
        EncodeCase{"Single1_5", vc_single(1.5f), {0x0F, 0x00, 0x00, 0xC0, 0x3F}},
        EncodeCase{"Currency1_5", vc_currency(15000), {0x10, 0x98, 0x3A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        EncodeCase{"Date", vc_date(1.5), {0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F}},
        EncodeCase{"True", vc_bool(1), {0x09}},
        EncodeCase{"AnyNonzeroIsTrue", vc_bool(-7), {0x09}},
        EncodeCase{"False", vc_bool(0), {0x08}},
        EncodeCase{"Empty", vc_empty(), {0x0D}},
        EncodeCase{"Null", vc_null(), {0x00}},
        EncodeCase{"ByteArray", vc_bytes(kThreeBytes, 3, 0), {0x0A, 0x02, 0x00, 0x02, 0x02, 0x0A, 0x0B, 0x0C}},
        EncodeCase{"EmptyByteArrayFromOne", vc_bytes(nullptr, 0, 1), {0x0A, 0x02, 0x01, 0x02, 0x00}},
        EncodeCase{"Empty8BitString", vc_string8(nullptr, 0), {0x06, 0x00}},
        EncodeCase{"EmptyOleString", vc_text(""), {0x12, 0x00, 0x00, 0x00, 0x00}},
        // Cyrillic "Да" is two UTF-16 units; U+1F600 is a surrogate pair.
        EncodeCase{"CyrillicOleString", vc_text("\xD0\x94\xD0\xB0"), {0x12, 0x02, 0x00, 0x00, 0x00, 0x14, 0x04, 0x30, 0x04}},
        EncodeCase{"SurrogatePair", vc_text("\xF0\x9F\x98\x80"), {0x12, 0x02, 0x00, 0x00, 0x00, 0x3D, 0xD8, 0x00, 0xDE}},
        EncodeCase{"TextWithZeroInside", vc_text_n("a\0b", 3), {0x12, 0x03, 0x00, 0x00, 0x00, 'a', 0, 0, 0, 'b', 0}}),
    [](const testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

// 8-bit strings switch from a 1-byte to a 4-byte length past 255 bytes.
TEST(Encoding8BitString, LengthPrefixAtTheEdge) {
    // Each case pairs a string length with the exact prefix that must come before the raw
    // characters.
    const struct {
        size_t len;
        Bytes prefix;
    } cases[] = {
        {255, {0x06, 0xFF}},
        {256, {0x0C, 0x00, 0x01, 0x00, 0x00}},
        {70000, {0x0C, 0x70, 0x11, 0x01, 0x00}},
    };
    // The 70000 case repeats the four length bytes of Int70000, showing that the long prefix is
    // little-endian too. The size check comes first so that the slicing below never runs past the
    // end.
    for (const auto& c : cases) {
        std::string text(c.len, 'x');
        Bytes out = Encode(vc_string8(text.data(), text.size()));
        ASSERT_EQ(out.size(), c.prefix.size() + c.len) << c.len;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(c.prefix.size())), c.prefix) << c.len;
        EXPECT_EQ(std::string(out.begin() + static_cast<long>(c.prefix.size()), out.end()), text) << c.len;
    }
}

struct ErrorCase {
    const char* name;
    vc_value value;
    vc_error expected;
};

// The bad text is the second element, so the encoder has already written the first one when it
// fails. The test then proves that this partial output is removed.
const vc_value kOneBadText[] = {vc_text("ok"), vc_text("\xC3")};

class EncodingError : public testing::TestWithParam<ErrorCase> {};

// A refused value leaves what the buffer held before untouched: no half-written value follows it.
TEST_P(EncodingError, RefusedAndBufferUnchanged) {
    // Two bytes are put in the buffer first, so the check shows that a refusal restores the
    // earlier contents rather than merely emptying the buffer.
    vc_buffer b{};
    ASSERT_EQ(vc_buffer_append(&b, "\x07\x07", 2), VC_OK);
    EXPECT_EQ(vc_encode(&GetParam().value, &b), GetParam().expected);
    EXPECT_EQ(Bytes(b.data, b.data + b.size), (Bytes{0x07, 0x07}));
    vc_buffer_free(&b);
}

// ThreeDimensions and UnknownKind alter a built value afterwards, because the constructors produce
// no such values. In ByteArrayHighPastInt32, the high bound is 2147483646 + 3 - 1 = 2147483648,
// one past INT32_MAX. ElementCountPastLimit asks for 100000 × 100000 = 10^10 elements. A high
// bound of low - 1 is an empty array and is accepted, but two below low, as in
// HighBelowLowMinusOne, is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodingError,
    testing::Values(
        ErrorCase{"TruncatedUtf8", vc_text("\xC3"), VC_E_UTF8},
        ErrorCase{"OverlongUtf8", vc_text("\xC0\xAF"), VC_E_UTF8},
        ErrorCase{"EncodedSurrogate", vc_text("\xED\xA0\x80"), VC_E_UTF8},
        ErrorCase{"BeyondUnicode", vc_text("\xF4\x90\x80\x80"), VC_E_UTF8},
        ErrorCase{"StrayContinuation", vc_text("a\x80"), VC_E_UTF8},
        ErrorCase{"BadTextDeepInArray", vc_array1(kOneBadText, 0, 1), VC_E_UTF8},
        ErrorCase{"HighBelowLowMinusOne", vc_array1(kGrid, 3, 1), VC_E_BOUNDS},
        ErrorCase{"ByteArrayHighPastInt32", vc_bytes(kThreeBytes, 3, 2147483646), VC_E_BOUNDS},
        ErrorCase{"ThreeDimensions", [] { vc_value v = vc_array1(kGrid, 0, 0); v.u.array.dims = 3; return v; }(),
                  VC_E_DIMENSIONS},
        ErrorCase{"ItemsMissing", vc_array1(nullptr, 0, 1), VC_E_ARGUMENT},
        ErrorCase{"TextPointerMissing", vc_text_n(nullptr, 4), VC_E_ARGUMENT},
        ErrorCase{"UnknownKind", [] { vc_value v = vc_empty(); v.kind = static_cast<vc_kind>(99); return v; }(),
                  VC_E_ARGUMENT},
        // Counted before any element is read: a huge grid never touches its (absent) items.
        ErrorCase{"ElementCountPastLimit", vc_array2(kGrid, 0, 99999, 0, 99999), VC_E_TOO_LARGE}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// Nesting is bounded so that a self-referencing or runaway tree ends in an error, not a crash.
TEST(EncodingDepth, LimitAndJustPast) {
    // Each level is a one-element array around the next level, ending in an integer. That gives
    // exactly VC_MAX_DEPTH array levels in the first pass and one more in the second.
    for (int levels : {VC_MAX_DEPTH, VC_MAX_DEPTH + 1}) {
        // The vector is sized once before any view takes an element's address, so those pointers
        // stay valid while the chain is built.
        std::vector<vc_value> chain(static_cast<size_t>(levels) + 1);
        chain[static_cast<size_t>(levels)] = vc_int(1);
        for (int i = levels - 1; i >= 0; --i)
            chain[static_cast<size_t>(i)] = vc_array1(&chain[static_cast<size_t>(i) + 1], 0, 0);
        vc_buffer b{};
        EXPECT_EQ(vc_encode(&chain[0], &b), levels <= VC_MAX_DEPTH ? VC_OK : VC_E_DEPTH) << levels;
        vc_buffer_free(&b);
    }
    // An array whose only element is itself nests without end. Only the depth limit stops the
    // encoder, and the size check below confirms that nothing was left in the buffer.
    vc_value self = vc_array1(nullptr, 0, 0);
    self.u.array.items = &self;
    vc_buffer b{};
    EXPECT_EQ(vc_encode(&self, &b), VC_E_DEPTH);
    EXPECT_EQ(b.size, 0u);
    vc_buffer_free(&b);
}

// The component closes a connection whose datagram is larger than it accepts, so the client never sends one.
TEST(Framing, DatagramSizeLimitAtTheEdge) {
    // 8-bit string with tag 12: 5 bytes of prefix, so payload = len + 5.
    const size_t fits = VC_MAX_DATAGRAM - VC_HEADER_SIZE - 5;
    // A string of `fits` bytes makes a datagram of exactly VC_MAX_DATAGRAM bytes, header included.
    // One more byte must be refused, with the buffer left empty.
    for (size_t len : {fits, fits + 1}) {
        std::string text(len, 'x');
        vc_value v = vc_string8(text.data(), text.size());
        vc_buffer b{};
        vc_error e = vc_frame_datagram(&v, 0, 0, &b);
        if (len == fits) {
            EXPECT_EQ(e, VC_OK);
            EXPECT_EQ(b.size, static_cast<size_t>(VC_MAX_DATAGRAM));
        } else {
            EXPECT_EQ(e, VC_E_TOO_LARGE);
            EXPECT_EQ(b.size, 0u);
        }
        vc_buffer_free(&b);
    }
}

// Six bytes are placed in the buffer first to show that framing appends. The expected 19 payload
// bytes are the same value as the ArrayOfTwo8BitStrings case, giving 6 + 24 + 19 bytes in all.
TEST(Framing, HeaderLayout) {
    vc_value items[] = {vc_string8("ab", 2), vc_string8("cd", 2)};
    vc_value v = vc_array1(items, 0, 1);
    vc_buffer b{};
    ASSERT_EQ(vc_buffer_append(&b, "prefix", 6), VC_OK);  // appended after what is there
    // The packet number has a distinct byte in each position, so the expected header shows it
    // written low byte first. A data type of 189 checks that a value above 127 still fits its
    // single byte.
    ASSERT_EQ(vc_frame_datagram(&v, 0x0102030405060708LL, 189, &b), VC_OK);
    ASSERT_EQ(b.size, 6u + 24u + 19u);
    const uint8_t* h = b.data + 6;
    const Bytes header(h, h + 24);
    const Bytes expected = {0x02, 0, 0, 0, 0, 0, 0, 0,                         // lead byte, padding zero
                            0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,    // packet number
                            189, 0x01, 0, 0,                                    // data type, container, padding
                            19, 0, 0, 0};                                       // payload size
    EXPECT_EQ(header, expected);
    EXPECT_EQ(Bytes(h + 24, h + 24 + 19), Encode(v));
    EXPECT_EQ(std::memcmp(b.data, "prefix", 6), 0);
    vc_buffer_free(&b);
}

// With a packet number of -2, bytes 8 to 15 must read FE followed by seven FF.
TEST(Framing, NegativePacketNumberTravelsInTwosComplement) {
    vc_value v = vc_empty();
    vc_buffer b{};
    ASSERT_EQ(vc_frame_datagram(&v, -2, 0, &b), VC_OK);
    EXPECT_EQ(Bytes(b.data + 8, b.data + 16), Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Bytes 20 to 23 carry a payload size of 1, and byte 24 is the single byte of the empty value,
    // matching the Empty case.
    EXPECT_EQ(Bytes(b.data + 20, b.data + 25), Bytes({1, 0, 0, 0, 0x0D}));
    vc_buffer_free(&b);
}

// The loop assumes that the codes run contiguously downward from VC_OK to VC_E_UNSUPPORTED. Each
// code's text must differ from "unknown error" and from every earlier text, and -100, outside that
// range, must fall back to "unknown error".
TEST(ErrorText, EveryCodeHasItsOwnText) {
    std::vector<std::string> seen;
    for (int e = VC_OK; e >= VC_E_UNSUPPORTED; --e) {
        std::string text = vc_strerror(static_cast<vc_error>(e));
        EXPECT_NE(text, "unknown error") << e;
        for (const std::string& s : seen)
            EXPECT_NE(text, s) << e;
        seen.push_back(text);
    }
    EXPECT_STREQ(vc_strerror(static_cast<vc_error>(-100)), "unknown error");
}

}  // namespace
