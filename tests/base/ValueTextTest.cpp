// Text of Values: the general number format with the module's separator whatever the user's
// locale, the platform forms of dates, currency and booleans, the 8-bit code page.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/BaseUnit.h"
#include "base/Exceptions.h"
#include "base/Value.h"
#include "base/WideString.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace veltrane {
namespace {

class ValueTextTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BaseUnitInit(); }
};

TEST_F(ValueTextTest, BaseUnitInitFixesTheSixFields) {
    const TFormatSettings& s = FormatSettings();
    EXPECT_EQ(s.DecimalSeparator, u',');
    EXPECT_EQ(s.DateSeparator, u'.');
    EXPECT_EQ(s.ShortDateFormat, u"dd.MM.yyyy");
    EXPECT_EQ(s.TimeSeparator, u':');
    EXPECT_EQ(s.ShortTimeFormat, u"hh:mm");
    EXPECT_EQ(s.LongTimeFormat, u"hh:mm:ss");
}

// Before the library's load fixes them, the settings are neutral and the number text follows
// them. Run in a fresh process (the "threadsafe" style re-runs this test alone), where nothing
// has called BaseUnitInit yet.
TEST(FormatSettingsDeathTest, NeutralUntilBaseUnitInit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const TFormatSettings& s = FormatSettings();
            const bool neutral = s.DecimalSeparator == u'.' && s.DateSeparator == u'/' && s.TimeSeparator == u':' &&
                                 FloatToText(1.5) == u"1.5";
            BaseUnitInit();
            std::exit(neutral && FloatToText(1.5) == u"1,5" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

struct FloatCase {
    double v;
    const char16_t* text;
};

// Under any user locale (en-US has '.', which is not ','): the module's ',' decides.
TEST_F(ValueTextTest, DoubleUsesGeneralFormatWith15DigitsAndComma) {
    const FloatCase cases[] = {
        {1.5, u"1,5"},
        {-0.25, u"-0,25"},
        {100.0, u"100"},
        {0.0, u"0"},
        {-0.0, u"0"},
        {1.5e20, u"1,5E20"},
        {1e-6, u"1E-6"},
        {-1e-6, u"-1E-6"},
        {0.00001, u"0,00001"},
        {0.000012345, u"0,000012345"},
        {123456789012345.0, u"123456789012345"},
        {1e15, u"1E15"},
        {999999999999999.9, u"1E15"},  // rounds to 15 digits first
        {0.1 + 0.2, u"0,3"},
        {1.0 / 3.0, u"0,333333333333333"},
        {2.0 / 3.0, u"0,666666666666667"},
        {-1234.5678, u"-1234,5678"},
        {1e100, u"1E100"},
        {1.25e-100, u"1,25E-100"},
        {DBL_MAX, u"1,79769313486232E308"},
        {std::numeric_limits<double>::denorm_min(), u"4,94065645841247E-324"},
        {std::numeric_limits<double>::quiet_NaN(), u"NAN"},
        {std::numeric_limits<double>::infinity(), u"INF"},
        {-std::numeric_limits<double>::infinity(), u"-INF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v);
        EXPECT_EQ(Utf16ToUtf8(FloatToText(c.v)), Utf16ToUtf8(c.text));
        EXPECT_EQ(Utf16ToUtf8(Value::Double(c.v).ToText()), Utf16ToUtf8(c.text));
    }
}

TEST_F(ValueTextTest, SingleIsWidenedAndWrittenWith15Digits) {
    EXPECT_EQ(Value::Single(1.5f).ToText(), u"1,5");
    EXPECT_EQ(Value::Single(-0.25f).ToText(), u"-0,25");
    EXPECT_EQ(Value::Single(0.1f).ToText(), u"0,100000001490116");
}

TEST_F(ValueTextTest, IntegersEmptyAndStrings) {
    const std::pair<Value, const char16_t*> cases[] = {
        {Value::Integer(vt::I1, 200), u"-56"},
        {Value::Integer(vt::UI1, 200), u"200"},
        {Value::Integer(vt::I2, -32768), u"-32768"},
        {Value::Integer(vt::UI4, 4000000000), u"4000000000"},
        {Value::Integer(vt::I8, INT64_MIN), u"-9223372036854775808"},
        {Value::UInt64(UINT64_MAX), u"18446744073709551615"},
        {Value::Error(-2147352572), u"-2147352572"},
        {Value(), u""},
        {Value::BStr(u"Привет"), u"Привет"},
        {Value::UString(u"мир"), u"мир"},
        {Value::String("plain ascii"), u"plain ascii"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(v.ToText(), text) << testing::PrintToString(v);
}

TEST_F(ValueTextTest, ValuesWithoutTextThrow) {
    const Value noText[] = {
        Value::Null(),
        Value::Array1(vt::Variant, 0, 1),
        Value::Array1(vt::UI1, 0, 1),
        Value::Opaque(vt::Dispatch),
        Value::Opaque(vt::Unknown),
        Value::Opaque(vt::Decimal),
        Value::Opaque(0x24),
    };
    for (const auto& v : noText) {
        EXPECT_THROW(v.ToText(), Exception) << testing::PrintToString(v);
        EXPECT_THROW(v.ToAnsi(), Exception) << testing::PrintToString(v);
    }
}

TEST_F(ValueTextTest, AnsiTextRoundTripsThroughTheCodePage) {
    // ASCII is the same in every ANSI code page.
    EXPECT_EQ(Value::UInt64(5).ToAnsi(), "5");
    EXPECT_EQ(Value::Double(1.5).ToAnsi(), "1,5");
    EXPECT_EQ(Value::UString(u"ab").ToAnsi(), "ab");
    // An 8-bit string answers its own bytes, even those no code page decodes.
    EXPECT_EQ(Value::String(std::string("\xFF\x00\x81", 3)).ToAnsi(), std::string("\xFF\x00\x81", 3));
    // A character of the code page survives the trip there and back.
#ifdef _WIN32
    const char16_t ch = GetACP() == 1251 ? u'Ж' : u'é';
#else
    const char16_t ch = u'Ж';
#endif
    const std::u16string text = std::u16string(u"x") + ch;
    const std::string ansi = Value::BStr(text).ToAnsi();
    EXPECT_EQ(Value::String(ansi).ToText(), text);
#ifndef _WIN32
    EXPECT_EQ(ansi, "x\xD0\x96");  // UTF-8 away from Windows
#endif
}

#ifndef _WIN32
// The fixed forms used away from Windows (documented in ValueText_posix.cpp).
TEST_F(ValueTextTest, PosixDateCurrencyBoolForms) {
    const std::pair<Value, const char16_t*> cases[] = {
        {Value::Date(0.0), u"00:00:00"},
        {Value::Date(0.75), u"18:00:00"},
        {Value::Date(1.5), u"31.12.1899 12:00:00"},
        {Value::Date(43831.0), u"01.01.2020"},
        {Value::Date(44196.0 + (23 * 3600 + 59 * 60 + 58) / 86400.0), u"31.12.2020 23:59:58"},
        {Value::Date(-1.25), u"29.12.1899 06:00:00"},
        {Value::Date(2.0 - 1e-9), u"01.01.1900"},  // rounds to the next midnight
        {Value::Date(-657434.0), u"01.01.0100"},
        {Value::Date(2958465.0), u"31.12.9999"},
        {Value::Currency(15000), u"1,5"},
        {Value::Currency(1000000), u"100"},
        {Value::Currency(-1), u"-0,0001"},
        {Value::Currency(INT64_MIN), u"-922337203685477,5808"},
        {Value::Bool(true), u"True"},
        {Value::Bool(false), u"False"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(Utf16ToUtf8(v.ToText()), Utf16ToUtf8(text)) << testing::PrintToString(v);
    for (double bad : {-657435.0, 2958466.0, std::nan("")}) EXPECT_THROW(Value::Date(bad).ToText(), Exception) << bad;
}
#else
// oleaut32 with the user's default locale: the forms below are those of the locales wine
// takes from LANG (en-US by default, ru-RU with LANG=ru_RU.UTF-8); others are skipped.
TEST_F(ValueTextTest, WindowsDateCurrencyBoolFollowTheUserLocale) {
    const LCID lcid = GetUserDefaultLCID();
    struct Expected {
        LCID lcid;
        const char16_t* date;
        const char16_t* dateTime;
        const char16_t* currency;
    };
    const Expected table[] = {
        {0x0409, u"1/1/2020", u"12/31/2020 11:59:58 PM", u"1.5"},
        {0x0419, u"01.01.2020", u"31.12.2020 23:59:58", u"1,5"},
    };
    const Expected* e = nullptr;
    for (const auto& row : table)
        if (row.lcid == lcid) e = &row;
    if (!e) GTEST_SKIP() << "no expected forms for locale " << lcid;
    EXPECT_EQ(Utf16ToUtf8(Value::Date(43831.0).ToText()), Utf16ToUtf8(e->date));
    EXPECT_EQ(Utf16ToUtf8(Value::Date(44196.0 + (23 * 3600 + 59 * 60 + 58) / 86400.0).ToText()), Utf16ToUtf8(e->dateTime));
    EXPECT_EQ(Utf16ToUtf8(Value::Currency(15000).ToText()), Utf16ToUtf8(e->currency));
    EXPECT_EQ(Value::Bool(true).ToText(), u"True");
    EXPECT_EQ(Value::Bool(false).ToText(), u"False");
    // The platform refuses dates past 9999; so do we, as an exception.
    EXPECT_THROW(Value::Date(1e9).ToText(), Exception);
    // Whatever the locale, doubles keep the module's ','.
    EXPECT_EQ(Value::Double(1.5).ToText(), u"1,5");
}
#endif

}  // namespace
}  // namespace veltrane
