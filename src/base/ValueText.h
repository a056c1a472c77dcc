#pragma once
// The platform seam of the Value's text conversion: the forms that come from the platform on
// Windows (oleaut32, the ANSI code page) and a fixed, documented form elsewhere
// (ValueText_win.cpp / ValueText_posix.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltrane {

// OLE dates the platform accepts: 01.01.0100 up to the end of 31.12.9999.
inline constexpr double kMinOleDate = -657434.0;
inline constexpr double kMaxOleDate = 2958466.0;  // excluded

std::u16string DateToText(double oleDate);    // throws Exception for a date out of range

// The OLE date of a Gregorian date and time of day (a negative date counts its day backwards
// and its time forwards: 29.12.1899 06:00 is -1.25). Nothing for a day or time that does not
// exist, or a date outside the range above.
std::optional<double> OleDateFromCivil(int year, unsigned month, unsigned day, unsigned hour = 0,
                                       unsigned minute = 0, unsigned second = 0) noexcept;
std::u16string CurrencyToText(int64_t scaled);
std::u16string BoolToText(bool v);

// The system's 8-bit code page (ANSI on Windows, UTF-8 elsewhere) to and from UTF-16.
// Characters the code page cannot hold are replaced, never a failure.
std::u16string AnsiToWide(std::string_view ansi);
std::string WideToAnsi(std::u16string_view wide);

}  // namespace veltrane
