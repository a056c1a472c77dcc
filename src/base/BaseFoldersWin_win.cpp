// Windows folders: GetTempPathW and SHGetFolderPathW.
#include <windows.h>
#include <shlobj.h>

#include <vector>

#include "base/BaseFoldersWin.h"

namespace veltrane::folders_detail {

namespace {
// The first attempt's buffer for the temporary path, in UTF-16 units; a longer path is read again
// with the size the call asks for.
constexpr DWORD kTempPathBuffer = 200;

std::u16string FromWide(const wchar_t* s, size_t n) { return std::u16string(reinterpret_cast<const char16_t*>(s), n); }
}  // namespace

std::u16string TempPath() {
    std::vector<wchar_t> buf(kTempPathBuffer);
    DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
    if (n >= buf.size()) {
        // n is the size needed, terminator included.
        buf.assign(n + 1, L'\0');
        n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
        if (n >= buf.size()) return {};
    }
    return FromWide(buf.data(), n);
}

std::u16string ShellFolderPath(int32_t ACSIDL, bool AForceFolder) {
    wchar_t buf[MAX_PATH] = {};
    const int csidl = AForceFolder ? (ACSIDL | CSIDL_FLAG_CREATE) : ACSIDL;
    // A failed call leaves the buffer undefined: answer no folder rather than its contents.
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buf))) return {};
    buf[MAX_PATH - 1] = L'\0';
    return FromWide(buf, wcslen(buf));
}

char16_t PathDelimiter() noexcept { return u'\\'; }

}  // namespace veltrane::folders_detail
