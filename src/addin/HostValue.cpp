/*
 * Converts values both ways between the host's _tVariant records and Value. HostToValue reads a
 * record by its type code. ValueToHost first releases what a record holds through ClearHostRecord
 * and then fills it, so text and blob blocks are freed with the memory manager that made them.
 * Dates arrive from the host broken down as TTm; EncodeHostDateTime checks every part and then
 * turns them into a day count since 1899-12-30, using DaysFromCivil. Integers go back as I4 or I8,
 * chosen by magnitude.
 */
#include "addin/HostValue.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "addin/HostText.h"
#include "base/BaseUnit.h"
#include "base/Exceptions.h"
#include "base/WideString.h"

namespace veltrane {
namespace {

const char16_t kUnsupportedType[] = u"Неподдерживаемый тип данных";
const char16_t kUnsupportedArray[] = u"Неподдерживаемый тип массива.";

// Any magnitude from here on goes to the host as a 64-bit integer (the boundary itself included).
constexpr double kLargeIntegerMagnitude = 2147483647.0;

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Precondition: m is in 1..12, because days is indexed by m - 1. EncodeHostDateTime calls this
// only after the month test has passed, since && stops at the first false test.
int DaysInMonth(int y, int m) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's days_from_civil).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count as months 11 and 12 of the year before, so a leap day falls at
    // the end of the shifted year. Worked: 1970-01-01 gives era 4, yoe 369, doy 306 and doe
    // 135080, and 4*146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// A part equal to 65535 is written as ? in the error text; any other part is written as its
// number.
std::u16string DatePart(uint16_t v) { return v == 65535 ? std::u16string(u"?") : IntToText(v); }

}  // namespace

Value EncodeHostDateTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                         uint16_t second, uint16_t millisecond) {
    // The day test runs last so that DaysInMonth only sees a valid month. For example, 2023-02-29
    // fails because February 2023 has 28 days.
    const bool dateValid = year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
                           day <= DaysInMonth(year, month);
    const bool timeValid = hour < 24 && minute < 60 && second < 60 && millisecond < 1000;
    if (!dateValid || !timeValid) {
        const TFormatSettings& fs = FormatSettings();
        std::u16string text = DatePart(year);
        text += fs.DateSeparator;
        text += DatePart(month);
        text += fs.DateSeparator;
        text += DatePart(day);
        text += u' ';
        text += DatePart(hour);
        text += fs.TimeSeparator;
        text += DatePart(minute);
        text += fs.TimeSeparator;
        text += DatePart(second);
        text += fs.DecimalSeparator;
        text += DatePart(millisecond);
        throw Exception(u"'" + text + u"' is not a valid date and time");
    }
    // 1899-12-30 is day 0 of the OLE date.
    const int64_t days = DaysFromCivil(year, month, day) - DaysFromCivil(1899, 12, 30);
    // The time of day as a share of 86400000 ms: 06:00:00.000 gives 21600000 / 86400000 = 0.25.
    const double fraction =
        (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + millisecond) / 86400000.0;
    // Before day 0 the fraction is subtracted, so the time still counts away from zero: 1899-12-29
    // 06:00 gives days -1 and date -1.25.
    const double date = days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
    return Value::Date(date);
}

Value HostToValue(const _tVariant& r) {
    switch (r.vt) {
        case HostType::Empty:
            return Value();
        case HostType::I4:
            return Value::Integer(vt::I4, r.intVal);
        case HostType::R8:
            return Value::Double(r.dbVal);
        case HostType::Tm: {
            const TTm& t = r.tmVal;
            // Only the low 16 bits of each field are kept, and the checks in EncodeHostDateTime
            // then reject out-of-range parts. For example, tm_year 124 and tm_mon 0 give 2024 and
            // January, while tm_mon 12 gives month 13 and fails. Weekday, day of year and the DST
            // flag are ignored, and milliseconds are 0.
            auto low16 = [](int32_t v) { return static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFF); };
            return EncodeHostDateTime(static_cast<uint16_t>(low16(t.tm_year) + 1900),
                                      static_cast<uint16_t>(low16(t.tm_mon) + 1), low16(t.tm_mday),
                                      low16(t.tm_hour), low16(t.tm_min), low16(t.tm_sec), 0);
        }
        case HostType::Bool:
            return Value::Bool(r.bVal);
        case HostType::PWStr:
            return Value::BStr(TextFromHost(r.pwstrVal));
        case HostType::Blob: {
            // n bytes arrive as bounds 0..n: one element more than bytes, the last stays 0.
            if (r.strLen < 0 || (r.strLen > 0 && r.pstrVal == nullptr)) throw Exception(kUnsupportedType);
            // Example: 3 bytes give bounds 0..3, which is four elements with the last one 0; an
            // empty blob gives bounds 0..0, one element.
            Value array = Value::Array1(vt::UI1, 0, r.strLen);
            if (r.strLen > 0) std::memcpy(array.ArrayRef().Bytes(), r.pstrVal, static_cast<size_t>(r.strLen));
            return array;
        }
        default:
            // Code 9 included: it carries no date the component could trust.
            throw Exception(kUnsupportedType);
    }
}

// Only text and blob records hold host memory, and the block must come from the same mm. The
// memset leaves vt at 0 (Empty), cbElements at 0 and the pointer null, so a second clear frees
// nothing.
void ClearHostRecord(IMemoryManager mm, _tVariant& r) noexcept {
    if (r.vt == HostType::PWStr && r.pwstrVal != nullptr) {
        FreeHostBuffer(mm, r.pwstrVal);
    } else if (r.vt == HostType::Blob && r.pstrVal != nullptr) {
        void* block = r.pstrVal;
        HostFree(mm, block);
    }
    std::memset(&r, 0, sizeof r);
}

void ValueToHost(IMemoryManager mm, const Value& value, _tVariant& r) {
    // Clearing first releases the old text or blob even when the conversion below throws, which
    // leaves the record empty.
    ClearHostRecord(mm, r);
    const Value& v = value.Deref();
    if (v.IsArray()) {
        const ArrayData& a = v.ArrayRef();
        if (!a.IsBytes()) throw Exception(kUnsupportedArray);
        // Never more bytes than the array holds: a host blob of n bytes came in as bounds 0..n
        // (n + 1 elements) and goes back as n bytes; an empty array goes as an empty blob.
        const int64_t upper = std::max<int64_t>(a.High(0), 0);
        // Example: bounds 0..3 with four elements give 3 bytes. Bounds 0..0 give 0 bytes, a null
        // pointer and length 0.
        const auto n = static_cast<uint32_t>(std::min<int64_t>(upper, static_cast<int64_t>(a.Count())));
        char* bytes = nullptr;
        if (n > 0) {
            bytes = static_cast<char*>(HostAlloc(mm, n));
            std::memcpy(bytes, a.Bytes(), n);
        }
        r.pstrVal = bytes;
        r.strLen = static_cast<int32_t>(n);
        r.vt = HostType::Blob;
        return;
    }
    switch (v.Kind()) {
        case vt::I1:
        case vt::I2:
        case vt::I4:
        case vt::I8:
        case vt::UI1:
        case vt::UI2:
        case vt::UI4: {
            const int64_t i = v.IntValue();
            if (std::fabs(static_cast<double>(i)) >= kLargeIntegerMagnitude) {
                r.IIVal = i;
                r.vt = HostType::I8;
            } else {
                r.intVal = static_cast<int32_t>(i);
                r.vt = HostType::I4;
            }
            return;
        }
        case vt::UI8: {
            const uint64_t u = v.UInt64Value();
            // Unsigned values of 2147483647 and above, for example 3000000000, go in uIIVal under
            // the I8 code.
            if (static_cast<double>(u) >= kLargeIntegerMagnitude) {
                r.uIIVal = u;
                r.vt = HostType::I8;
            } else {
                r.intVal = static_cast<int32_t>(u);
                r.vt = HostType::I4;
            }
            return;
        }
        case vt::Bool:
            r.bVal = v.BoolValue();
            r.vt = HostType::Bool;
            return;
        case vt::R4:
        case vt::R8:
        case vt::Currency:
            r.dbVal = v.ToDouble();
            r.vt = HostType::R8;
            return;
        case vt::Date:
            // A date keeps its day count unchanged, with the host's Date code.
            r.dbVal = v.DoubleValue();
            r.vt = HostType::Date;
            return;
        case vt::BStr:
        case vt::UString:
        case vt::String: {
            // wstrLen counts code units without the terminator that PutHostText adds. String
            // values go through ToText, and the wide kinds go through WideText.
            const std::u16string text = v.Kind() == vt::String ? v.ToText() : v.WideText();
            char16_t* p = nullptr;
            PutHostText(mm, text, p);
            r.pwstrVal = p;
            r.wstrLen = static_cast<int32_t>(text.size());
            r.vt = HostType::PWStr;
            return;
        }
        default:
            return;  // empty, null, error, interfaces...: the record stays empty
    }
}

}  // namespace veltrane
