#include <windows.h>

#include <string>
#include <vector>

#include "addin/ModuleVersion.h"
#include "base/WideString.h"

namespace veltrane {
namespace {

// Long paths (\\?\ prefixes) are allowed up to this many characters.
constexpr DWORD kMaxModulePath = 32768;

std::wstring OwnModulePath() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ModuleFileVersionText), &module)) {
        return {};
    }
    // Grow the buffer until the path fits: a truncated path would name another file or none.
    for (DWORD size = MAX_PATH; size <= kMaxModulePath; size *= 2) {
        std::wstring path(size, L'\0');
        const DWORD n = GetModuleFileNameW(module, path.data(), size);
        if (n == 0) return {};
        if (n < size) {
            path.resize(n);
            return path;
        }
    }
    return {};
}

}  // namespace

std::u16string ModuleFileVersionText() {
    const std::u16string none = u"0.0.0.0";
    const std::wstring path = OwnModulePath();
    if (path.empty()) return none;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return none;
    std::vector<BYTE> info(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, info.data())) return none;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO)) {
        return none;
    }
    return IntToText(HIWORD(fixed->dwFileVersionMS)) + u"." + IntToText(LOWORD(fixed->dwFileVersionMS)) + u"." +
           IntToText(HIWORD(fixed->dwFileVersionLS)) + u"." + IntToText(LOWORD(fixed->dwFileVersionLS));
}

}  // namespace veltrane
