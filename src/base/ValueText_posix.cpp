// Text forms of dates, currency and booleans, and the 8-bit code page, away from Windows.
// There is no platform conversion to follow here, so the forms are fixed:
//   - dates: "dd.mm.yyyy hh:nn:ss" (proleptic Gregorian, seconds rounded to nearest); the time
//     is left out when it is midnight, the date when the day part is 0 (30.12.1899), so 0 gives
//     "00:00:00", 1.5 "31.12.1899 12:00:00", 43831 "01.01.2020". A negative OLE date counts its
//     day backwards and its time forwards (-1.25 is 29.12.1899 06:00:00). Dates outside
//     01.01.0100..31.12.9999, and NaN, have no text (Exception), as on Windows;
//   - currency: decimal with up to 4 fraction digits, trailing zeros dropped and ',' as the
//     separator: 1.5 gives "1,5", 100 gives "100", -0.0001 gives "-0,0001";
//   - booleans: "True" and "False";
//   - the 8-bit code page is UTF-8.
#include <cmath>

#include "base/Exceptions.h"
#include "base/ValueText.h"
#include "base/WideString.h"

namespace veltrane {

namespace {
constexpr int64_t kOleDayZeroFromUnixEpoch = -25569;  // 30.12.1899 is 25569 days before 01.01.1970
constexpr int64_t kSecondsPerDay = 86400;

struct CivilDate {
    int64_t year;
    unsigned month;
    unsigned day;
};

// Days since 01.01.1970 to a Gregorian date (H. Hinnant's civil_from_days).
CivilDate CivilFromDays(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

void AppendPadded(std::u16string& out, int64_t v, int width) {
    std::u16string digits = IntToText(v);
    for (int i = static_cast<int>(digits.size()); i < width; ++i) out.push_back(u'0');
    out += digits;
}
}  // namespace

std::u16string DateToText(double oleDate) {
    if (!(oleDate >= kMinOleDate && oleDate < kMaxOleDate))
        throw Exception(u"Could not convert variant of type (Date) into type (UnicodeString)");
    int64_t day = static_cast<int64_t>(std::trunc(oleDate));
    int64_t seconds = std::llround(std::fabs(oleDate - static_cast<double>(day)) * kSecondsPerDay);
    if (seconds >= kSecondsPerDay) {  // rounded up to the next midnight: one calendar day later
        seconds -= kSecondsPerDay;
        day += 1;
    }
    std::u16string out;
    if (day != 0) {
        const CivilDate c = CivilFromDays(day + kOleDayZeroFromUnixEpoch);
        AppendPadded(out, c.day, 2);
        out.push_back(u'.');
        AppendPadded(out, c.month, 2);
        out.push_back(u'.');
        AppendPadded(out, c.year, 4);
    }
    if (seconds != 0 || day == 0) {
        if (!out.empty()) out.push_back(u' ');
        AppendPadded(out, seconds / 3600, 2);
        out.push_back(u':');
        AppendPadded(out, seconds / 60 % 60, 2);
        out.push_back(u':');
        AppendPadded(out, seconds % 60, 2);
    }
    return out;
}

std::u16string CurrencyToText(int64_t scaled) {
    // Magnitude in unsigned arithmetic: the smallest currency has no positive twin.
    const uint64_t mag = scaled < 0 ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
    std::u16string out;
    if (scaled < 0) out.push_back(u'-');
    out += UIntToText(mag / 10000);
    uint64_t frac = mag % 10000;
    if (frac != 0) {
        out.push_back(u',');
        std::u16string f = UIntToText(frac);
        out.append(4 - f.size(), u'0');
        out += f;
        while (out.back() == u'0') out.pop_back();
    }
    return out;
}

std::u16string BoolToText(bool v) { return v ? u"True" : u"False"; }

std::u16string AnsiToWide(std::string_view ansi) { return Utf8ToUtf16(ansi); }
std::string WideToAnsi(std::u16string_view wide) { return Utf16ToUtf8(wide); }

}  // namespace veltrane
