#pragma once
// UTF-16 is the library's text (the host's wide strings); UTF-8 only at the edges (logs, what()).
#include <cstdint>
#include <string>
#include <string_view>

namespace veltrane {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// Appends one code point (at most U+10FFFF, not a surrogate) as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

// Decimal text of an integer, as UTF-16.
std::u16string IntToText(int64_t v);
std::u16string UIntToText(uint64_t v);

}  // namespace veltrane
