// The Value's standard text conversion; the platform-dependent forms live in ValueText_win.cpp
// and ValueText_posix.cpp.
#include "base/ValueText.h"

#include <chrono>
#include <ostream>

#include "base/BaseUnit.h"
#include "base/Exceptions.h"
#include "base/Value.h"
#include "base/WideString.h"

namespace veltrane {

namespace {
// Throws with a message naming the source type code and UString as the target type.
[[noreturn]] void NoText(uint16_t type) {
    throw Exception(u"Could not convert variant of type (" + VarTypeAsText(type) + u") into type (" +
                    VarTypeAsText(vt::UString) + u")");
}
}  // namespace

// Kinds without a text form: null, arrays, and the kinds whose content this type does not
// keep (dispatch, unknown, decimal and unknown codes: their text would be invented). An error
// value has its code as its text, as the platform's default conversion writes it.
std::u16string Value::ToText() const {
    const Value& d = Deref();
    const uint16_t t = d.type_;
    // Arrays are refused before the switch, because their type code carries the Array flag and
    // would match no case. The message reports Type(), which keeps the ByRef flag for a reference.
    if (t & vt::Array) NoText(Type());
    switch (t) {
        case vt::Empty: return {};
        case vt::I1: case vt::I2: case vt::I4: case vt::I8: case vt::UI1: case vt::UI2: case vt::UI4:
        case vt::Error:
            // bits_ holds signed kinds sign-extended and UI1/UI2/UI4 zero-extended, so the cast
            // gives each its own value: UI4 0xFFFFFFFF prints 4294967295. UI8 is handled apart
            // because values above 2^63 would turn negative.
            return IntToText(static_cast<int64_t>(d.bits_));
        case vt::UI8: return UIntToText(d.bits_);
        case vt::R4: return FloatToText(d.SingleValue());
        case vt::R8: return FloatToText(d.DoubleValue());
        case vt::Currency: return CurrencyToText(static_cast<int64_t>(d.bits_));
        case vt::Date: return DateToText(d.DoubleValue());
        // Bool is stored as -1 or 0, so any nonzero bits mean true.
        case vt::Bool: return BoolToText(d.bits_ != 0);
        case vt::BStr: case vt::UString: return d.WideText();
        case vt::String: return AnsiToWide(d.AnsiText());
        default: NoText(t);
    }
}

// Day numbers count from 1899-12-30. Before that day the time of day is subtracted, not added:
// 1900-01-01 12:00:00 gives 2 + 0.5 = 2.5, and 1899-12-29 06:00:00 gives -1 - 0.25 = -1.25.
std::optional<double> OleDateFromCivil(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                       unsigned second) noexcept {
    using namespace std::chrono;
    const year_month_day ymd{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
    // ok() refuses dates such as 2023-02-30; a leap second of 60 is refused too.
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    constexpr sys_days kDayZero = sys_days{std::chrono::year(1899) / December / 30};
    const double days = static_cast<double>((sys_days(ymd) - kDayZero).count());
    const double time = (hour * 3600 + minute * 60 + second) / 86400.0;
    const double ole = days < 0 ? days - time : days + time;
    // Results outside [kMinOleDate, kMaxOleDate) answer nullopt rather than a date the format
    // cannot hold.
    if (!(ole >= kMinOleDate && ole < kMaxOleDate)) return std::nullopt;
    return ole;
}

// An 8-bit string answers its bytes unchanged, with no round trip through UTF-16. Every other kind
// goes through ToText and throws what ToText throws.
std::string Value::ToAnsi() const {
    const Value& d = Deref();
    if (d.type_ == vt::String) return d.AnsiText();
    return WideToAnsi(d.ToText());
}

namespace {
constexpr size_t kPrintedElements = 16;  // enough to read a failure, not a flood

void PrintValue(const Value& v, std::ostream& os, int depth) {
    os << Utf16ToUtf8(VarTypeAsText(v.Type()));
    const Value& d = v.Deref();
    if (d.IsArray()) {
        const ArrayData& a = d.ArrayRef();
        for (int i = 0; i < a.Dims(); ++i) os << '[' << a.Low(i) << ".." << a.High(i) << ']';
        // Past nesting depth 8, elements are elided, so a deeply nested array still prints in
        // bounded space.
        if (depth > 8) {
            os << "{...}";
            return;
        }
        os << '{';
        for (size_t i = 0; i < a.Count() && i < kPrintedElements; ++i) {
            if (i) os << ", ";
            // Byte arrays are read through Bytes(), because At() throws for them.
            if (a.IsBytes()) os << static_cast<unsigned>(a.Bytes()[i]);
            else PrintValue(a.At(i), os, depth + 1);
        }
        if (a.Count() > kPrintedElements) os << ", ...";
        os << '}';
        return;
    }
    switch (d.Kind()) {
        case vt::Empty: case vt::Null: return;
        case vt::BStr: case vt::UString: os << " \"" << Utf16ToUtf8(d.WideText()) << '"'; return;
        case vt::String: os << " \"" << d.AnsiText() << '"'; return;
        case vt::R4: os << ' ' << d.SingleValue(); return;
        case vt::R8: case vt::Date: os << ' ' << d.DoubleValue(); return;
        // Currency prints its scaled integer, so 1.5 shows as 15000/10000.
        case vt::Currency: os << ' ' << d.IntValue() << "/10000"; return;
        case vt::UI8: os << ' ' << d.UInt64Value(); return;
        case vt::Dispatch: case vt::Unknown: case vt::Decimal: return;
        // The remaining kinds are the integers, Error and Bool; a true Bool prints -1.
        default: os << ' ' << d.IntValue(); return;
    }
}
}  // namespace

void PrintTo(const Value& v, std::ostream* os) { PrintValue(v, *os, 0); }

}  // namespace veltrane
