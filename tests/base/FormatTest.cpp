/*
 * Tests Format, which builds text from a UTF-16 format string and a vector of FormatArg, under the
 * module settings set up by BaseUnitInit. Floating directives use ',' as decimal separator and %n
 * and %m group thousands with a no-break space. The tables cover width, precision, left alignment,
 * '*' widths taken from the arguments, indexed arguments such as %1:s, and INF/NAN. Formats that
 * do not fit their arguments must raise EConvertError with a message quoting the whole format
 * string, and huge widths must stay bounded.
 */
#include "base/Format.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/BaseUnit.h"
#include "base/WideString.h"

namespace veltrane {
namespace {

// UTF-8 makes gtest print mismatched texts readably.
std::string U8(std::u16string_view s) { return Utf16ToUtf8(s); }

class FormatText : public testing::Test {
protected:
    // The module settings as the library fixes them at load: ',' separates decimals.
    void SetUp() override { BaseUnitInit(); }
};

TEST_F(FormatText, DirectivesTable) {
    // Only its address is used, as the argument for %p.
    const int marker = 0;
    const void* ptr = &marker;
    const struct {
        const char16_t* fmt;
        std::vector<FormatArg> args;
        const char* expected;
    } cases[] = {
        {u"plain", {}, "plain"},
        {u"100%%", {}, "100%"},
        {u"%d|%5d|%-5d|%.4d|%d", {42, 42, 42, -42, -9223372036854775807LL - 1}, "42|   42|42   |-0042|-9223372036854775808"},
        {u"%u|%u", {7u, -1}, "7|18446744073709551615"},
        {u"%x|%.4x|%X", {255, 10, 0xDEADBEEFu}, "FF|000A|DEADBEEF"},
        {u"%s|%6s|%-6s|%.2s", {u"ab", u"ab", u"ab", u"abcdef"}, "ab|    ab|ab    |ab"},
        {u"%s", {u"Компонента"}, "Компонента"},
        {u"%f|%.0f|%.3f|%f", {1.5, 2.5, -0.0004, -1.005}, "1,50|2|0,000|-1,00"},
        {u"%g|%g|%g|%g|%g|%.3g", {1.5, 100.0, 1.5e20, 1e-6, 0.00001, 3.14159}, "1,5|100|1,5E20|1E-6|0,00001|3,14"},
        {u"%e|%.3e|%e", {1.5, -12345.0, 0.0}, "1,50000000000000E+000|-1,23E+004|0,00000000000000E+000"},
        {u"%n|%.0n|%n", {1234567.891, 999.0, -1000.0}, "1\u00A0234\u00A0567,89|999|-1\u00A0000,00"},
        {u"%m", {1234.5}, "1\u00A0234,50"},
        {u"%*d|%-*d|%.*f", {4, 7, 3, 7, 1, 2.25}, "   7|7  |2,2"},
        {u"%1:s %0:s %s", {u"a", u"b"}, "b a b"},
        {u"%g|%g|%g", {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                        std::numeric_limits<double>::quiet_NaN()}, "INF|-INF|NAN"},
    };
    // The format string itself goes into the failure message so a failing row is named.
    for (const auto& c : cases) EXPECT_EQ(U8(Format(c.fmt, c.args)), c.expected) << U8(c.fmt);
    // %p gives two hex digits per pointer byte, e.g. 16 characters on a 64-bit build.
    EXPECT_EQ(Format(u"%p", {ptr}).size(), sizeof(void*) * 2);
}

// %g must give the same text as FloatToText for each value, including the 15- and 16-digit
// integers and 1/3.
TEST_F(FormatText, GeneralFormatAgreesWithTheModulesFloatText) {
    for (double v : {0.0, 1.5, -0.25, 100.0, 1.5e20, 1e-6, 0.00001, 123456789012345.0, 1234567890123456.0, 1.0 / 3})
        EXPECT_EQ(U8(Format(u"%g", {v})), U8(FloatToText(v))) << v;
}

TEST_F(FormatText, FormatsThatDoNotFitTheirArgumentsRaise) {
    const struct {
        const char16_t* fmt;
        std::vector<FormatArg> args;
        const char* message;
    } cases[] = {
        {u"%d", {1.5}, "Format '%d' invalid or incompatible with argument"},
        {u"%s", {3}, "Format '%s' invalid or incompatible with argument"},
        {u"%f", {u"x"}, "Format '%f' invalid or incompatible with argument"},
        {u"%p", {1}, "Format '%p' invalid or incompatible with argument"},
        {u"%q", {1}, "Format '%q' invalid or incompatible with argument"},
        {u"%*d", {u"w", 1}, "Format '%*d' invalid or incompatible with argument"},
        {u"abc%", {}, "Format 'abc%' invalid or incompatible with argument"},
        {u"%5", {1}, "Format '%5' invalid or incompatible with argument"},
        {u"%d %d", {1}, "No argument for format '%d %d'"},
        {u"%3:d", {1}, "No argument for format '%3:d'"},
    };
    // Each row must throw EConvertError; a directive that does not fit its argument and a missing
    // argument give different messages, each quoting the full format.
    for (const auto& c : cases) {
        try {
            Format(c.fmt, c.args);
            ADD_FAILURE() << U8(c.fmt);
        } catch (const EConvertError& e) {
            EXPECT_EQ(U8(e.Message()), c.message);
        }
    }
}

TEST_F(FormatText, HugeWidthsFromTheFormatTextAreBounded) {
    // A width of 10^12 would otherwise try to allocate terabytes.
    EXPECT_LE(Format(u"%1000000000000d", {1}).size(), size_t{1} << 21);
    // A '*' width taken from the arguments, here INT64_MAX, is held under the same limit of 2^21
    // characters.
    EXPECT_LE(Format(u"%*d", {std::numeric_limits<int64_t>::max(), 1}).size(), size_t{1} << 21);
}

}  // namespace
}  // namespace veltrane
