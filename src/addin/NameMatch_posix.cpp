#include "addin/NameMatch.h"

namespace veltrane {
namespace {

// Simple case fold of one code unit: Latin, Latin-1, Latin Extended-A, Greek and Cyrillic
// (Ё/ё and the other letters of U+0400..U+040F included). Names are compared unit by unit.
char16_t Fold(char16_t c) noexcept {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
    if (c < 0x00C0) return c;
    if (c <= 0x00DE && c != 0x00D7) return static_cast<char16_t>(c + 0x20);  // À..Þ except ×
    if (c >= 0x0100 && c <= 0x017F) {
        // Latin Extended-A alternates upper/lower in pairs, with a shift in the middle.
        if ((c >= 0x0139 && c <= 0x0148) || (c >= 0x0179 && c <= 0x017E)) return (c & 1) ? static_cast<char16_t>(c + 1) : c;
        if (c == 0x0178) return 0x00FF;  // Ÿ
        if (c == 0x0130 || c == 0x0131 || c == 0x0138 || c == 0x0149 || c == 0x017F) return c;
        return (c & 1) ? c : static_cast<char16_t>(c + 1);
    }
    if (c >= 0x0391 && c <= 0x03AB && c != 0x03A2) return static_cast<char16_t>(c + 0x20);  // Greek
    if (c >= 0x0400 && c <= 0x040F) return static_cast<char16_t>(c + 0x50);                 // Ѐ..Џ, Ё
    if (c >= 0x0410 && c <= 0x042F) return static_cast<char16_t>(c + 0x20);                 // А..Я
    return c;
}

}  // namespace

bool NamesMatch(std::u16string_view a, std::u16string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i])) return false;
    }
    return true;
}

}  // namespace veltrane
