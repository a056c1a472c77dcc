// The sender's value syntax: what each expression puts on the wire, and what it refuses.
#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ValueExpr.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes EncodeExpr(const std::string& text, const veltrane::Recode8& recode = {}) {
    std::string error;
    std::optional<veltrane::ValueExpr> v = veltrane::ParseValueExpr(text, &error, recode);
    if (!v) {
        ADD_FAILURE() << text << ": " << error;
        return {};
    }
    vc_buffer b{};
    // The encoder takes the parsed value's view, so the parsed value must outlive the encoding.
    vc_error e = vc_encode(&v->View(), &b);
    EXPECT_EQ(e, VC_OK) << text << ": " << vc_strerror(e);
    // The bytes are copied out before the buffer is freed.
    Bytes out(b.data, b.data + b.size);
    vc_buffer_free(&b);
    return out;
}

// The shared prefix for the rows whose array has two elements at 0 and 1. Their element encodings
// follow it in order.
const Bytes kHeader01 = {0x01, 0x02, 0x01, 0x02, 0x00, 0x02, 0x01, 0x02, 0x00, 0x02, 0x00};  // 1-D, 0..1

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Each row pairs an expression with the exact bytes it must encode to. "1.5" and "15e-1" share a
// row result, so only the number matters and not its spelling. Dates count days, with 1900-01-01
// giving 2. Thus 1899-12-31T12:00 is one day plus half a day, 1.5.
TEST(ValueExpr, WhatEachFormSends) {
    const struct {
        const char* text;
        Bytes expected;
    } cases[] = {
        {"null", {0x00}},
        {"empty", {0x0D}},
        {" true ", {0x09}},
        {"false", {0x08}},
        {"5", {0x02, 0x05}},
        {"-129", {0x03, 0x7F, 0xFF}},
        {"+300", {0x03, 0x2C, 0x01}},
        {"9223372036854775807", {0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
        {"1.5", {0x05, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
        {"15e-1", {0x05, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
        {"f:1.5", {0x0F, 0x00, 0x00, 0xC0, 0x3F}},
        {"cy:1.5", {0x10, 0x98, 0x3A, 0, 0, 0, 0, 0, 0}},
        {"cy:-0.0001", {0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"cy:-922337203685477.5808", {0x10, 0, 0, 0, 0, 0, 0, 0, 0x80}},
        {"date:1.5", {0x11, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
        {"date:1900-01-01", {0x11, 0, 0, 0, 0, 0, 0, 0, 0x40}},                   // 2
        {"date:1899-12-31T12:00", {0x11, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},          // 1.5
        {"date:1899-12-29T06:00:00", {0x11, 0, 0, 0, 0, 0, 0, 0xF4, 0xBF}},       // -1.25: day back, time forward
        {"f:3.4028234e38", {0x0F, 0xFF, 0xFF, 0x7F, 0x7F}},                        // the largest single
        {R"("ab")", {0x12, 0x02, 0, 0, 0, 'a', 0, 'b', 0}},
        {R"("q\"\\\/\n\t\r")", {0x12, 0x07, 0, 0, 0, 'q', 0, '"', 0, '\\', 0, '/', 0, '\n', 0, '\t', 0, '\r', 0}},
        {R"("\u0414\u0430")", {0x12, 0x02, 0, 0, 0, 0x14, 0x04, 0x30, 0x04}},
        {"\"\xD0\x94\xD0\xB0\"", {0x12, 0x02, 0, 0, 0, 0x14, 0x04, 0x30, 0x04}},
        {R"("\ud83d\ude00")", {0x12, 0x02, 0, 0, 0, 0x3D, 0xD8, 0x00, 0xDE}},
        {R"(s8:"ab")", {0x06, 0x02, 'a', 'b'}},
        {"bytes:0a0B0c", {0x0A, 0x02, 0x00, 0x02, 0x02, 0x0A, 0x0B, 0x0C}},
        {"bytes:", {0x0A, 0x02, 0x00, 0x02, 0xFF}},
        {"@1 bytes:FF", {0x0A, 0x02, 0x01, 0x02, 0x01, 0xFF}},
        {"[]", {0x01, 0x02, 0x01, 0x02, 0x00, 0x02, 0xFF, 0x02, 0x00, 0x02, 0x00}},
        {R"(["a", 1.5])", Cat({kHeader01, {0x12, 0x01, 0, 0, 0, 'a', 0}, {0x05, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}})},
        {R"([s8:"ab",s8:"cd"])", Cat({kHeader01, {0x06, 0x02, 'a', 'b', 0x06, 0x02, 'c', 'd'}})},
        {"@1[7, 8]", {0x01, 0x02, 0x01, 0x02, 0x01, 0x02, 0x02, 0x02, 0x00, 0x02, 0x00, 0x02, 0x07, 0x02, 0x08}},
        {"@-3[]", {0x01, 0x02, 0x01, 0x02, 0xFD, 0x02, 0xFC, 0x02, 0x00, 0x02, 0x00}},
        {"[[1], null]", Cat({kHeader01, {0x01, 0x02, 0x01, 0x02, 0x00, 0x02, 0x00, 0x02, 0x00, 0x02, 0x00, 0x02, 0x01},
                             {0x00}})},
        {"grid[[1, 2], [3, 4]]", {0x01, 0x02, 0x02, 0x02, 0x00, 0x02, 0x01, 0x02, 0x00, 0x02, 0x01,
                                  0x02, 0x01, 0x02, 0x02, 0x02, 0x03, 0x02, 0x04}},
        {"@1,2 grid[[true]]", {0x01, 0x02, 0x02, 0x02, 0x01, 0x02, 0x01, 0x02, 0x02, 0x02, 0x02, 0x09}},
        {"grid[]", {0x01, 0x02, 0x02, 0x02, 0x00, 0x02, 0xFF, 0x02, 0x00, 0x02, 0xFF}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncodeExpr(c.text), c.expected) << c.text;
}

// Long arrays grow their element vector while parsing; every view must still point at live text.
TEST(ValueExpr, ManyShortTextsStayIntact) {
    std::string text = "[";
    // The array header's bounds must be 0..999 to match the thousand elements added below.
    Bytes expected = {0x01, 0x02, 0x01, 0x02, 0x00, 0x03, 0xE7, 0x03, 0x02, 0x00, 0x02, 0x00};  // 0..999
    for (int i = 0; i < 1000; ++i) {
        // The first element has no leading comma, so the text reads ["0","1",...,"9","0",...].
        text += (i ? ",\"" : "\"") + std::to_string(i % 10) + "\"";
        Bytes el = {0x12, 0x01, 0, 0, 0, static_cast<uint8_t>('0' + i % 10), 0};
        expected.insert(expected.end(), el.begin(), el.end());
    }
    text += "]";
    EXPECT_EQ(EncodeExpr(text), expected);
}

TEST(ValueExpr, RecodesEightBitTextThroughTheGivenCodePage) {
    // Stands in for a code page: it upper-cases what it can hold and refuses the text "no".
    auto upper = [](std::string_view s) -> std::optional<std::string> {
        if (s == "no")
            return std::nullopt;
        std::string out(s);
        for (char& c : out)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return out;
    };
    // What goes on the wire is the recoder's output, not the text as written.
    EXPECT_EQ(EncodeExpr(R"(s8:"ab")", upper), (Bytes{0x06, 0x02, 'A', 'B'}));
    std::string error;
    EXPECT_FALSE(veltrane::ParseValueExpr(R"([1, s8:"no"])", &error, upper));
    EXPECT_NE(error.find("8-bit code page"), std::string::npos) << error;
    // Positions count characters from 1. In [1, s8:"no"], the opening quote of the refused text is
    // character 8.
    EXPECT_NE(error.find("position 8"), std::string::npos) << error;
}

TEST(ValueExpr, RefusesWithAReason) {
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"", "expected a value"},
        {"nul", "expected a value"},
        {"nullx", "expected a value"},
        {"[1, 2", "expected ',' or ']'"},
        {"[1 2]", "expected ',' or ']'"},
        {"[1,]", "expected a value"},
        {"1 2", "unexpected text"},
        {"\"abc", "unterminated"},
        {R"("\q")", "unknown escape"},
        {R"("\u12")", "four hex digits"},
        {R"("\ud83d")", "low surrogate"},
        {R"("\ude00")", "low surrogate without"},
        {"9223372036854775808", "out of the 64-bit range"},
        {"1.2.3", "malformed number"},
        {"1e999", "out of range"},
        {"f:1e40", "out of range for a single"},
        {"f:inf", "out of range"},
        {"date:nan", "malformed number"},
        {"date:2023-02-29", "no such date"},
        {"date:0099-12-31", "outside 0100-01-01"},
        {"date:2024-01-01T24:00", "no such date"},
        {"date:2024-1-01", "YYYY-MM-DD"},
        {"date:2024-01-01T10", "THH:MM"},
        {"date:2024-01-01x", "YYYY-MM-DD"},
        {"cy:1.23456", "at most four decimals"},
        {"cy:922337203685477.5808", "currency out of range"},
        {"cy:abc", "at most four decimals"},
        {"bytes:ABC", "two hex digits"},
        {"grid[[1, 2], [3]]", "same number"},
        {"@1 5", "expected an array"},
        {"@1,2 [1]", "expected grid"},
        {"@2147483648[]", "32-bit range"},
        {"@2147483647[1, 2]", "high bound does not fit"},
    };
    for (const auto& c : cases) {
        std::string error;
        // Each refusal must fail and must name its reason. The reason is matched as a substring,
        // so the wording around it may change.
        EXPECT_FALSE(veltrane::ParseValueExpr(c.text, &error)) << c.text;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " -> " << error;
    }
}

// Positions are what an editor shows: characters, not UTF-8 bytes.
TEST(ValueExpr, ErrorPositionsCountCharacters) {
    std::string error;
    EXPECT_FALSE(veltrane::ParseValueExpr("[\"\xD0\x96\xD0\x96\", 1 2]", &error));
    // Counted from 1 in characters, the unexpected 2 is the tenth.
    EXPECT_NE(error.find("at position 10"), std::string::npos) << error;  // bytes would say 12
}

// Input from a command line can be anything: deep nesting is refused, not recursed into.
TEST(ValueExpr, NestingLimitAndJustPast) {
    // The test checks exactly the limit, one past it, and far past it. A depth the parser accepts
    // must also encode, so the parser and encoder agree on the limit.
    for (int levels : {VC_MAX_DEPTH, VC_MAX_DEPTH + 1, 100000}) {
        // For example, levels = 2 gives [[1]].
        std::string text = std::string(static_cast<size_t>(levels), '[') + "1" + std::string(static_cast<size_t>(levels), ']');
        std::string error;
        auto v = veltrane::ParseValueExpr(text, &error);
        if (levels <= VC_MAX_DEPTH) {
            ASSERT_TRUE(v) << error;
            vc_buffer b{};
            EXPECT_EQ(vc_encode(&v->View(), &b), VC_OK);
            vc_buffer_free(&b);
        } else {
            EXPECT_FALSE(v) << levels;
            EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
        }
    }
}

// Random sequences of the syntax's own tokens: the parser never crashes, and whatever it accepts
// the encoder takes as it is (the two agree on bounds, counts and texts).
TEST(ValueExpr, AcceptedTextAlwaysEncodes) {
    // Brackets and commas appear twice to weight them. The lone quote and backslash produce broken
    // strings and escapes.
    const char* tokens[] = {"[", "[", "]", "]", ",", ",", " ", "\"a\"", "\"\\u0416\"", "s8:\"b\"", "1", "-300",
                            "1.5", "@1", "@-1,2 ", "@2147483647", "grid", "bytes:0A", "null", "true", "empty",
                            "f:1", "cy:1.5", "date:2", "\"", "\\"};
    std::mt19937 random(12345);  // fixed: a failure replays
    // Each sample joins 1 to 24 tokens.
    std::uniform_int_distribution<size_t> pick(0, std::size(tokens) - 1), length(1, 24);
    int accepted = 0, arrays = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        for (size_t n = length(random); n > 0; --n)
            text += tokens[pick(random)];
        std::string error;
        auto v = veltrane::ParseValueExpr(text, &error);
        if (!v) {
            // Every refusal must come with a reason.
            EXPECT_FALSE(error.empty()) << text;
            continue;
        }
        ++accepted;
        // Counts how many accepted values are arrays.
        arrays += v->View().kind == VC_ARRAY;
        vc_buffer b{};
        EXPECT_EQ(vc_encode(&v->View(), &b), VC_OK) << text;
        vc_buffer_free(&b);
    }
    // The generator does reach the accepting paths, arrays included.
    EXPECT_GT(arrays, 0);
    // Holds only if some accepted value is not an array, so both paths are exercised.
    EXPECT_GT(accepted, arrays);
}

}  // namespace
