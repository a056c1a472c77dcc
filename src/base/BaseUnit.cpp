#include "base/BaseUnit.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace veltrane {

namespace {
// Written once by BaseUnitInit while the library loads, before any other thread of the library
// exists; only read afterwards.
TFormatSettings& Settings() noexcept {
    static TFormatSettings settings;
    return settings;
}

constexpr int kGeneralDigits = 15;          // significant digits of the general format
constexpr int kMinFixedExponent = -5;       // 0.00001 is still written in fixed notation
}  // namespace

const TFormatSettings& FormatSettings() noexcept { return Settings(); }

void BaseUnitInit() {
    TFormatSettings& s = Settings();
    s.DecimalSeparator = u',';
    s.DateSeparator = u'.';
    s.ShortDateFormat = u"dd.MM.yyyy";
    s.TimeSeparator = u':';
    s.ShortTimeFormat = u"hh:mm";
    s.LongTimeFormat = u"hh:mm:ss";
}

void BaseUnitDone() {}

// The platform's general format: the number is rounded to 15 significant digits; it is written
// in fixed notation while its decimal exponent lies in -5..14 (at most 15 digits before the
// separator, magnitude at least 0.00001), otherwise as mantissa "E" exponent ("1,5E20", "1E-6").
// Trailing zeros of the fraction are dropped. Digits come from std::to_chars, which ignores the
// C locale, so only the module's separator decides the text.
std::u16string FloatToText(double v) {
    if (std::isnan(v)) return u"NAN";
    if (std::isinf(v)) return v < 0 ? u"-INF" : u"INF";
    if (v == 0) return u"0";  // -0 too

    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific, kGeneralDigits - 1);
    // buf: [-]d.dddddddddddddde[+-]x..
    std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
    const bool negative = text.front() == '-';
    if (negative) text.remove_prefix(1);
    const size_t ePos = text.find('e');
    std::string digits;
    digits.reserve(kGeneralDigits);
    for (char c : text.substr(0, ePos))
        if (c != '.') digits.push_back(c);
    int exponent = 0;
    {
        std::string_view e = text.substr(ePos + 1);
        if (!e.empty() && e.front() == '+') e.remove_prefix(1);
        std::from_chars(e.data(), e.data() + e.size(), exponent);
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    const char16_t sep = FormatSettings().DecimalSeparator;
    std::u16string out;
    if (negative) out.push_back(u'-');
    auto put = [&out](char c) { out.push_back(static_cast<char16_t>(c)); };
    if (exponent >= kGeneralDigits || exponent < kMinFixedExponent) {
        put(digits[0]);
        if (digits.size() > 1) {
            out.push_back(sep);
            for (size_t i = 1; i < digits.size(); ++i) put(digits[i]);
        }
        out.push_back(u'E');
        if (exponent < 0) out.push_back(u'-');
        const unsigned mag = static_cast<unsigned>(std::abs(exponent));
        char eb[8];
        const auto er = std::to_chars(eb, eb + sizeof(eb), mag);
        for (const char* p = eb; p != er.ptr; ++p) put(*p);
    } else if (exponent >= 0) {
        const size_t intDigits = static_cast<size_t>(exponent) + 1;
        for (size_t i = 0; i < intDigits; ++i) put(i < digits.size() ? digits[i] : '0');
        if (digits.size() > intDigits) {
            out.push_back(sep);
            for (size_t i = intDigits; i < digits.size(); ++i) put(digits[i]);
        }
    } else {
        put('0');
        out.push_back(sep);
        for (int i = -1; i > exponent; --i) put('0');
        for (char c : digits) put(c);
    }
    return out;
}

}  // namespace veltrane
