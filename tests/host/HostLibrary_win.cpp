/*
 * Loads a component DLL and looks up three exports the host calls. A bare file name is resolved
 * against the folder of the running executable. A failed load throws a system_error carrying the
 * Windows error code. A missing export frees the module before the exception goes on, so a
 * throwing constructor leaves nothing loaded.
 */
#include <windows.h>

#include <stdexcept>
#include <system_error>

#include "HostLibrary.h"

namespace veltrane::testhost {
namespace {

std::wstring ExecutableFolder() {
    // 32768 wide characters is the longest extended-length path, so any module path fits.
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    const size_t slash = path.find_last_of(L"\\/");
    // Keeps the trailing separator: "C:\app\host.exe" gives "C:\app\", ready for a file name to be
    // appended.
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

template <class F>
F Export(HMODULE module, const char* name) {
    FARPROC p = GetProcAddress(module, name);
    if (p == nullptr) throw std::runtime_error(std::string("missing export ") + name);
    return reinterpret_cast<F>(reinterpret_cast<void*>(p));
}

bool IsFullPath(const std::wstring& p) {
    // Only UNC names and a drive letter followed by a separator count as full; "C:x" is
    // drive-relative and gets the executable folder prepended.
    return p.rfind(L"\\\\", 0) == 0 || (p.size() > 2 && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/'));
}

}  // namespace

HostLibrary::HostLibrary(const std::wstring& fileName) {
    const std::wstring path = IsFullPath(fileName) ? fileName : ExecutableFolder() + fileName;
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr) {
        // Read at once, before another call can overwrite the thread's last error.
        const DWORD error = GetLastError();
        throw std::system_error(static_cast<int>(error), std::system_category(), "LoadLibraryW failed");
    }
    module_ = module;
    try {
        exports_.GetClassNames = Export<decltype(exports_.GetClassNames)>(module, "GetClassNames");
        exports_.GetClassObject = Export<decltype(exports_.GetClassObject)>(module, "GetClassObject");
        exports_.DestroyObject = Export<decltype(exports_.DestroyObject)>(module, "DestroyObject");
    } catch (...) {
        FreeLibrary(module);
        module_ = nullptr;
        throw;
    }
}

HostLibrary::~HostLibrary() {
    if (module_ != nullptr) FreeLibrary(static_cast<HMODULE>(module_));
}

}  // namespace veltrane::testhost
