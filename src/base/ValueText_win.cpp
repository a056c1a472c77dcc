// Text forms of dates, currency and booleans from oleaut32 with the user's default locale, and
// the ANSI code page: what the platform's own variant-to-text conversion gives on Windows.
#include <windows.h>
#include <oleauto.h>

#include <climits>
#include <memory>

#include "base/Exceptions.h"
#include "base/ValueText.h"
#include "base/WideString.h"

namespace veltrane {

namespace {
struct BstrFree {
    void operator()(wchar_t* s) const noexcept { SysFreeString(s); }
};
using unique_bstr = std::unique_ptr<wchar_t, BstrFree>;

// Takes the BSTR an oleaut32 conversion answered; a failed conversion has no text.
std::u16string TakeBstr(HRESULT hr, BSTR raw, const char16_t* typeName) {
    unique_bstr owned(raw);
    if (FAILED(hr))
        throw Exception(u"Could not convert variant of type (" + std::u16string(typeName) +
                        u") into type (UnicodeString)");
    if (!owned) return {};
    const UINT len = SysStringLen(owned.get());
    const auto* p = reinterpret_cast<const char16_t*>(owned.get());
    return std::u16string(p, p + len);
}

[[noreturn]] void TooLong() { throw Exception(u"Text too long for the code page conversion"); }
}  // namespace

std::u16string DateToText(double oleDate) {
    BSTR s = nullptr;
    const HRESULT hr = VarBstrFromDate(oleDate, LOCALE_USER_DEFAULT, 0, &s);
    return TakeBstr(hr, s, u"Date");
}

std::u16string CurrencyToText(int64_t scaled) {
    CY cy;
    cy.int64 = scaled;
    BSTR s = nullptr;
    const HRESULT hr = VarBstrFromCy(cy, LOCALE_USER_DEFAULT, 0, &s);
    return TakeBstr(hr, s, u"Currency");
}

std::u16string BoolToText(bool v) {
    BSTR s = nullptr;
    const HRESULT hr = VarBstrFromBool(v ? VARIANT_TRUE : VARIANT_FALSE, LOCALE_USER_DEFAULT, 0, &s);
    return TakeBstr(hr, s, u"Boolean");
}

// Bytes that are not valid in the ANSI code page come out as its default character; the
// conversion itself never fails for lack of a mapping.
std::u16string AnsiToWide(std::string_view ansi) {
    if (ansi.empty()) return {};
    if (ansi.size() > static_cast<size_t>(INT_MAX)) TooLong();
    const int inLen = static_cast<int>(ansi.size());
    const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), inLen, nullptr, 0);
    if (n <= 0) return {};
    std::u16string out(static_cast<size_t>(n), u'\0');
    const int written = MultiByteToWideChar(CP_ACP, 0, ansi.data(), inLen, reinterpret_cast<wchar_t*>(out.data()), n);
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

// Characters the ANSI code page cannot hold become its default character ('?').
std::string WideToAnsi(std::u16string_view wide) {
    if (wide.empty()) return {};
    if (wide.size() > static_cast<size_t>(INT_MAX)) TooLong();
    const int inLen = static_cast<int>(wide.size());
    const auto* in = reinterpret_cast<const wchar_t*>(wide.data());
    const int n = WideCharToMultiByte(CP_ACP, 0, in, inLen, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    const int written = WideCharToMultiByte(CP_ACP, 0, in, inLen, out.data(), n, nullptr, nullptr);
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

}  // namespace veltrane
