#include "base/WideString.h"

#include <gtest/gtest.h>

#include "base/Exceptions.h"

namespace veltrane {
namespace {

TEST(WideStringTest, Utf8RoundTripsEveryPlane) {
    const std::u16string texts[] = {u"", u"abc", u"Компонента картографии", u"€", u"\U0001F600 x", std::u16string(1, u'\0')};
    for (const auto& t : texts) EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(t)), t);
    EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

// Bytes from outside: every malformed form gives U+FFFD and the rest of the text survives.
TEST(WideStringTest, MalformedUtf8BecomesReplacementCharacters) {
    const std::pair<std::string, std::u16string> cases[] = {
        {"a\x80" "b", u"a\uFFFDb"},                 // stray continuation byte
        {"\xC0\xAF", u"\uFFFD\uFFFD"},              // overlong '/'
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},    // overlong, three bytes
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},    // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"x\xE2\x82", u"x\uFFFD\uFFFD"},            // truncated at the end
        {"\xFF", u"\uFFFD"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Utf8ToUtf16(in), out) << testing::PrintToString(in);
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"a"), "\xEF\xBF\xBD" "a");  // unpaired surrogate
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

TEST(WideStringTest, IntegerTextAtTheLimits) {
    EXPECT_EQ(IntToText(0), u"0");
    EXPECT_EQ(IntToText(-1), u"-1");
    EXPECT_EQ(IntToText(INT64_MIN), u"-9223372036854775808");
    EXPECT_EQ(UIntToText(UINT64_MAX), u"18446744073709551615");
}

TEST(ExceptionTest, WhatIsTheUtf8OfTheMessage) {
    const Exception e(u"Ошибка в формате данных потока.");
    EXPECT_EQ(e.Message(), u"Ошибка в формате данных потока.");
    EXPECT_STREQ(e.what(), "Ошибка в формате данных потока.");
}

TEST(ExceptionTest, AssertionFailureNamesSourceAndLine) {
    try {
        AssertionFailure(u"Нет данных", u"uServerNP.pas", 42);
        FAIL() << "no exception";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), u"Нет данных (uServerNP.pas, line 42)");
    }
    EXPECT_THROW(VELTRANE_ASSERT(1 + 1 == 3, u"bad sum"), EAssertionFailed);
    try {
        VELTRANE_ASSERT(false, u"bad sum");
    } catch (const EAssertionFailed& e) {
        const std::u16string m = e.Message();
        EXPECT_EQ(m.rfind(u"bad sum (", 0), 0u) << e.what();
        // Named relative to the checkout: no path of the build machine in texts users see.
        EXPECT_NE(m.find(u"(tests/base/WideStringTest.cpp, line "), std::u16string::npos) << e.what();
    }
    EXPECT_NO_THROW(VELTRANE_ASSERT(true, u"never"));
}

}  // namespace
}  // namespace veltrane
