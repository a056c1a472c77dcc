#include <windows.h>

#include <climits>

#include "addin/NameMatch.h"

namespace veltrane {

bool NamesMatch(std::u16string_view a, std::u16string_view b) noexcept {
    if (a.size() > INT_MAX || b.size() > INT_MAX) return false;
    // Explicit lengths: names may be empty and need not be zero-terminated.
    if (a.empty() || b.empty()) return a.empty() && b.empty();
    return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, reinterpret_cast<const wchar_t*>(a.data()),
                          static_cast<int>(a.size()), reinterpret_cast<const wchar_t*>(b.data()),
                          static_cast<int>(b.size())) == CSTR_EQUAL;
}

}  // namespace veltrane
