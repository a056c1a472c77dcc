/*
 * Converts text between UTF-8 and UTF-16 and writes integers as decimal UTF-16. Utf8ToUtf16 reads
 * each sequence by its lead byte, checks it and passes the code point to AppendUtf16. Utf16ToUtf8
 * joins surrogate pairs and passes each code point to AppendUtf8. Bad input never throws; it
 * becomes U+FFFD.
 */
#include "base/WideString.h"

namespace veltrane {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// Code points from U+10000 are split into a surrogate pair: U+1F600 minus 0x10000 is 0xF600, which
// gives 0xD83D and 0xDE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Malformed input (stray continuation bytes, overlong forms, surrogates, truncated sequences,
// code points past U+10FFFF) becomes U+FFFD, one per offending lead byte: text from outside
// never stops a conversion.
std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // The output never has more units than the input has bytes: each valid sequence gives one or
    // two units, and each bad byte gives one.
    out.reserve(utf8.size());
    const size_t n = utf8.size();
    size_t i = 0;
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(utf8[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        int len;
        char32_t cp;
        char32_t min;
        // Lead bytes 0xC0, 0xC1 and 0xF5 and above fall to the replacement branch, because they
        // can only start overlong or out-of-range forms.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2, cp = b0 & 0x1F, min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3, cp = b0 & 0x0F, min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4, cp = b0 & 0x07, min = 0x10000;
        } else {
            out.push_back(static_cast<char16_t>(kReplacement));
            ++i;
            continue;
        }
        // A sequence cut off by the end of the input fails here, as does any following byte that
        // is not of the form 10xxxxxx.
        bool ok = i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(utf8[i + k]);
            if ((b & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (b & 0x3F);
        }
        // The minimum rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800.
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            out.push_back(static_cast<char16_t>(kReplacement));
            // Moving on by one byte means each continuation byte after a bad lead byte is checked
            // again and becomes its own U+FFFD.
            ++i;
            continue;
        }
        AppendUtf16(out, cp);
        i += len;
    }
    return out;
}

// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    // The reserve is only a first guess, since a unit above U+07FF takes three bytes, so the
    // string may still grow.
    out.reserve(utf16.size() + utf16.size() / 2);
    const size_t n = utf16.size();
    for (size_t i = 0; i < n; ++i) {
        char32_t c = utf16[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::u16string UIntToText(uint64_t v) {
    // Twenty places hold UINT64_MAX, which has 20 digits. Digits fill in from the end, and the
    // do-while still writes "0" for zero.
    char16_t buf[20];
    size_t pos = sizeof(buf) / sizeof(buf[0]);
    do {
        buf[--pos] = static_cast<char16_t>(u'0' + v % 10);
        v /= 10;
    } while (v != 0);
    return std::u16string(buf + pos, buf + sizeof(buf) / sizeof(buf[0]));
}

std::u16string IntToText(int64_t v) {
    if (v >= 0) return UIntToText(static_cast<uint64_t>(v));
    // Negate in unsigned arithmetic, so INT64_MIN does not overflow.
    std::u16string out = UIntToText(0 - static_cast<uint64_t>(v));
    out.insert(out.begin(), u'-');
    return out;
}

}  // namespace veltrane
