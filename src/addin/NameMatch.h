#pragma once
// Names of methods and properties match without regard to case, Cyrillic included.
#include <string_view>

namespace veltrane {

// True when the two names are equal ignoring case (the user's locale on Windows).
bool NamesMatch(std::u16string_view a, std::u16string_view b) noexcept;

}  // namespace veltrane
