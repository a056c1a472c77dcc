#pragma once
// Module-wide format settings, fixed when the library loads, and the number-to-text rules
// that read them.
#include <string>

namespace veltrane {

struct TFormatSettings {
    char16_t DecimalSeparator = u'.';
    char16_t DateSeparator = u'/';
    char16_t TimeSeparator = u':';
    std::u16string ShortDateFormat;
    std::u16string ShortTimeFormat;
    std::u16string LongTimeFormat;
};

// The settings every default conversion in the library reads.
const TFormatSettings& FormatSettings() noexcept;

// Library load: fixes ',' '.' "dd.MM.yyyy" ':' "hh:mm" "hh:mm:ss". Library unload: nothing to undo.
void BaseUnitInit();
void BaseUnitDone();

// General floating-point format, 15 significant digits, trailing zeros dropped, the module's
// decimal separator: 1.5 -> "1,5", 100.0 -> "100", 1.5e20 -> "1,5E20", 1e-6 -> "1E-6".
std::u16string FloatToText(double v);

}  // namespace veltrane
