#include "base/Format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/BaseUnit.h"
#include "base/WideString.h"

namespace veltrane {

namespace {

// Beyond these the digits carry no information for a double, and they bound every buffer below.
constexpr int kMaxSignificantDigits = 17;
constexpr int kMaxFixedDecimals = 18;
constexpr int kDefaultGeneralPrecision = 15;
constexpr int kDefaultExponentPrecision = 15;
constexpr int kDefaultFixedDecimals = 2;
// Widths and precisions come from the caller's format text; a huge one must not exhaust memory.
constexpr int64_t kMaxWidth = 1 << 20;

char16_t ThousandSeparator() {
    // The module settings fix ',' as the decimal separator; a no-break space then groups thousands.
    return FormatSettings().DecimalSeparator == u',' ? u'\u00A0' : u',';
}

[[noreturn]] void InvalidFormat(std::u16string_view fmt) {
    throw EConvertError(u"Format '" + std::u16string(fmt) + u"' invalid or incompatible with argument");
}
[[noreturn]] void ArgumentMissing(std::u16string_view fmt) {
    throw EConvertError(u"No argument for format '" + std::u16string(fmt) + u"'");
}

// Decimal digits of |v| rounded to `digits` significant digits, and the exponent of the first one.
struct Decimal {
    std::string digits;  // at least one digit, no trailing zeros trimmed
    int exponent = 0;    // value = d.ddd * 10^exponent
};

Decimal ToDecimal(double v, int digits) {
    char buf[64];
    // %e with digits-1 decimals gives exactly `digits` significant digits: 1234.5 with 3 yields
    // "1.23e+03", so the digits are "123" and the exponent is 3.
    std::snprintf(buf, sizeof buf, "%.*e", digits - 1, std::fabs(v));
    Decimal d;
    const char* p = buf;
    for (; *p && *p != 'e' && *p != 'E'; ++p)
        if (*p >= '0' && *p <= '9') d.digits.push_back(*p);
    if (*p) d.exponent = static_cast<int>(std::strtol(p + 1, nullptr, 10));
    return d;
}

std::u16string NonFinite(double v) {
    if (std::isnan(v)) return u"NAN";
    return v < 0 ? u"-INF" : u"INF";
}

std::u16string GeneralText(double v, int precision) {
    if (!std::isfinite(v)) return NonFinite(v);
    // Precision is clamped to 1..17 before zero short-circuits to "0".
    precision = std::clamp(precision, 1, kMaxSignificantDigits);
    if (v == 0) return u"0";
    Decimal d = ToDecimal(v, precision);
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    std::u16string r = v < 0 ? u"-" : u"";
    const char16_t sep = FormatSettings().DecimalSeparator;
    const int n = static_cast<int>(d.digits.size());
    // With the default 15, 1.5e20 has exponent 20 and becomes "1,5E20"; with precision 3, 1234.5
    // has exponent 3 and becomes "1,23E3".
    if (d.exponent >= precision || d.exponent < -5) {  // 0.00001 is still fixed
        r.push_back(static_cast<char16_t>(d.digits[0]));
        if (n > 1) {
            r.push_back(sep);
            for (int i = 1; i < n; ++i) r.push_back(static_cast<char16_t>(d.digits[i]));
        }
        r += u"E";
        if (d.exponent < 0) r += u"-";
        r += IntToText(std::abs(d.exponent));
        return r;
    }
    // 0.00123 has digits "123" and exponent -3, giving "0," plus two zeros plus the digits:
    // "0,00123".
    if (d.exponent < 0) {
        r += u"0";
        r.push_back(sep);
        r.append(static_cast<size_t>(-d.exponent - 1), u'0');
        for (char c : d.digits) r.push_back(static_cast<char16_t>(c));
        return r;
    }
    // Missing integer digits become zeros: 100 has digits "1" and exponent 2 and is written "100";
    // 1234.5 gives "1234,5".
    for (int i = 0; i <= d.exponent; ++i) r.push_back(i < n ? static_cast<char16_t>(d.digits[i]) : u'0');
    if (n > d.exponent + 1) {
        r.push_back(sep);
        for (int i = d.exponent + 1; i < n; ++i) r.push_back(static_cast<char16_t>(d.digits[i]));
    }
    return r;
}

std::u16string ExponentText(double v, int precision) {
    if (!std::isfinite(v)) return NonFinite(v);
    precision = std::clamp(precision, 1, kMaxSignificantDigits);
    // Zero gets `precision` zeros with exponent 0, and the sign test excludes -0, so zero at
    // precision 3 is "0,00E+000".
    Decimal d = v == 0 ? Decimal{std::string(static_cast<size_t>(precision), '0'), 0} : ToDecimal(v, precision);
    std::u16string r = std::signbit(v) && v != 0 ? u"-" : u"";
    r.push_back(static_cast<char16_t>(d.digits[0]));
    if (d.digits.size() > 1) {
        r.push_back(FormatSettings().DecimalSeparator);
        for (size_t i = 1; i < d.digits.size(); ++i) r.push_back(static_cast<char16_t>(d.digits[i]));
    }
    r += d.exponent < 0 ? u"E-" : u"E+";
    std::u16string e = IntToText(std::abs(d.exponent));
    // The exponent always carries a sign and at least three digits: 1234.5 at precision 3 is
    // "1,23E+003".
    if (e.size() < 3) e.insert(0, 3 - e.size(), u'0');
    return r + e;
}

std::u16string FixedText(double v, int decimals, bool grouped) {
    if (!std::isfinite(v)) return NonFinite(v);
    decimals = std::clamp(decimals, 0, kMaxFixedDecimals);
    // 309 integer digits at most for a double, plus the decimals.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, std::fabs(v));
    std::string s(buf);
    const size_t dot = s.find('.');
    std::string ip = s.substr(0, dot);
    std::string fp = dot == std::string::npos ? std::string() : s.substr(dot + 1);
    // The minus appears only if a printed digit is non-zero, so -0.001 with two decimals is
    // "0,00", not "-0,00".
    bool negative = v < 0 && (ip.find_first_not_of('0') != std::string::npos ||
                              fp.find_first_not_of('0') != std::string::npos);
    std::u16string r = negative ? u"-" : u"";
    for (size_t i = 0; i < ip.size(); ++i) {
        // With grouping on, a separator goes before each digit whose remaining count is a multiple
        // of three: "1234567" becomes 1, 234 and 567 joined by ThousandSeparator.
        if (grouped && i > 0 && (ip.size() - i) % 3 == 0) r.push_back(ThousandSeparator());
        r.push_back(static_cast<char16_t>(ip[i]));
    }
    if (!fp.empty()) {
        r.push_back(FormatSettings().DecimalSeparator);
        for (char c : fp) r.push_back(static_cast<char16_t>(c));
    }
    return r;
}

std::u16string PadDigits(std::u16string digits, int64_t minDigits) {
    // A precision of -1 (none) pads nothing. The sign is added by the caller after padding, so
    // %.3d of -5 gives "-005".
    if (minDigits > static_cast<int64_t>(digits.size()))
        digits.insert(0, static_cast<size_t>(minDigits) - digits.size(), u'0');
    return digits;
}

std::u16string HexText(uint64_t v) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string r;
    // The do-while writes "0" for zero; hex digits are upper-case.
    do {
        r.insert(r.begin(), kHex[v & 0xF]);
        v >>= 4;
    } while (v);
    return r;
}

class Formatter {
public:
    Formatter(std::u16string_view fmt, std::span<const FormatArg> args) : fmt_(fmt), args_(args) {}

    std::u16string Run() {
        std::u16string out;
        size_t i = 0;
        while (i < fmt_.size()) {
            char16_t c = fmt_[i++];
            if (c != u'%') {
                out.push_back(c);
                continue;
            }
            // A '%' as the last character is invalid.
            if (i >= fmt_.size()) InvalidFormat(fmt_);
            if (fmt_[i] == u'%') {
                out.push_back(u'%');
                ++i;
                continue;
            }
            out += Directive(i);
        }
        return out;
    }

private:
    const FormatArg& Next() {
        // next_ is the shared position of the next argument; an index directive moves it, and
        // later directives go on from there.
        if (next_ >= args_.size()) ArgumentMissing(fmt_);
        return args_[next_++];
    }

    // A number from the format text, or '*' taking the next integer argument; -1 when absent.
    int64_t Number(size_t& i) {
        if (i < fmt_.size() && fmt_[i] == u'*') {
            ++i;
            const auto& a = Next().Get();
            // A negative '*' argument clamps to -1 and counts as absent, and an unsigned one is
            // capped at kMaxWidth; any other type is invalid.
            if (const auto* s = std::get_if<int64_t>(&a)) return std::clamp<int64_t>(*s, -1, kMaxWidth);
            if (const auto* u = std::get_if<uint64_t>(&a)) return std::min<uint64_t>(*u, kMaxWidth);
            InvalidFormat(fmt_);
        }
        if (i >= fmt_.size() || fmt_[i] < u'0' || fmt_[i] > u'9') return -1;
        int64_t n = 0;
        while (i < fmt_.size() && fmt_[i] >= u'0' && fmt_[i] <= u'9') {
            // Digits saturate at kMaxWidth, so a ten-digit width in the text still yields 1048576.
            n = std::min<int64_t>(n * 10 + (fmt_[i] - u'0'), kMaxWidth);
            ++i;
        }
        return n;
    }

    std::u16string Directive(size_t& i) {
        int64_t n = Number(i);
        if (i < fmt_.size() && fmt_[i] == u':') {
            ++i;
            // "%1:s" reads argument 1 and leaves the position at 2; "%:s" without a number
            // restarts at argument 0.
            next_ = n < 0 ? 0 : static_cast<size_t>(n);
            n = Number(i);
        }
        bool left = false;
        // '-' is accepted only before a width, so "%-5d" left-aligns while "%5-d" reaches Convert
        // with type '-' and is rejected.
        if (n < 0 && i < fmt_.size() && fmt_[i] == u'-') {
            left = true;
            ++i;
            n = Number(i);
        }
        const int64_t width = n;
        int64_t precision = -1;
        if (i < fmt_.size() && fmt_[i] == u'.') {
            ++i;
            precision = Number(i);
            // A '.' with no number means precision 0, not absent.
            if (precision < 0) precision = 0;
        }
        if (i >= fmt_.size()) InvalidFormat(fmt_);
        char16_t type = fmt_[i++];
        // Type letters are case-insensitive: "%D" is "%d".
        if (type >= u'A' && type <= u'Z') type = static_cast<char16_t>(type - u'A' + u'a');
        std::u16string text = Convert(type, precision, Next().Get());
        // A text wider than the width is kept whole; padding only widens.
        if (width > static_cast<int64_t>(text.size())) {
            const size_t pad = static_cast<size_t>(width) - text.size();
            if (left) text.append(pad, u' ');
            else text.insert(0, pad, u' ');
        }
        return text;
    }

    std::u16string Convert(char16_t type, int64_t precision, const FormatArg::Storage& a) {
        const auto* s64 = std::get_if<int64_t>(&a);
        const auto* u64 = std::get_if<uint64_t>(&a);
        const auto* dbl = std::get_if<double>(&a);
        // The cap keeps the cast to int in range. -1 passes through and selects each type's
        // default below, and the float helpers clamp further to 17 or 18.
        const int prec = static_cast<int>(std::min<int64_t>(precision, 64));
        switch (type) {
            case u'd':
                if (s64) {
                    std::u16string r =
                        PadDigits(UIntToText(*s64 < 0 ? 0 - static_cast<uint64_t>(*s64) : static_cast<uint64_t>(*s64)), precision);
                    if (*s64 < 0) r.insert(r.begin(), u'-');
                    return r;
                }
                if (u64) return PadDigits(UIntToText(*u64), precision);
                break;
            case u'u':
                // Like the platform: a negative 64-bit value is shown as its unsigned bit pattern.
                if (s64) return PadDigits(UIntToText(static_cast<uint64_t>(*s64)), precision);
                if (u64) return PadDigits(UIntToText(*u64), precision);
                break;
            case u'x':
                if (s64) return PadDigits(HexText(static_cast<uint64_t>(*s64)), precision);
                if (u64) return PadDigits(HexText(*u64), precision);
                break;
            case u'e':
                if (dbl) return ExponentText(*dbl, precision < 0 ? kDefaultExponentPrecision : prec);
                break;
            case u'f':
                if (dbl) return FixedText(*dbl, precision < 0 ? kDefaultFixedDecimals : prec, false);
                break;
            case u'g':
                if (dbl) return GeneralText(*dbl, precision < 0 ? kDefaultGeneralPrecision : prec);
                break;
            case u'n':
            case u'm':
                // The module settings carry no currency symbol; money is a grouped number.
                if (dbl) return FixedText(*dbl, precision < 0 ? kDefaultFixedDecimals : prec, true);
                break;
            case u'p':
                if (const auto* p = std::get_if<const void*>(&a))
                    return PadDigits(HexText(reinterpret_cast<uintptr_t>(*p)), sizeof(void*) * 2);
                break;
            case u's':
                if (const auto* t = std::get_if<std::u16string_view>(&a)) {
                    // Precision cuts strings: "%.3s" of "abcdef" gives "abc".
                    if (precision >= 0 && precision < static_cast<int64_t>(t->size()))
                        return std::u16string(t->substr(0, static_cast<size_t>(precision)));
                    return std::u16string(*t);
                }
                break;
            default:
                break;
        }
        // Every type letter whose argument has the wrong storage ends here, e.g. "%d" with a
        // double.
        InvalidFormat(fmt_);
    }

    std::u16string_view fmt_;
    std::span<const FormatArg> args_;
    size_t next_ = 0;
};

}  // namespace

std::u16string Format(std::u16string_view fmt, std::span<const FormatArg> args) {
    return Formatter(fmt, args).Run();
}

}  // namespace veltrane
