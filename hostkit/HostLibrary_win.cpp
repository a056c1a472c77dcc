/*
 * Loads a component DLL the way the host does. The name is resolved next to the executable unless
 * it is already a full path. The DLL's three exports are looked up by name, and the module stays
 * loaded until the HostLibrary is destroyed.
 */
#include <windows.h>

#include <stdexcept>
#include <system_error>

#include "base/WinHandles_win.h"
#include "hostkit/HostLibrary.h"

namespace veltrane::hostkit {
namespace {

// Beyond the longest path the platform allows (32767 units).
constexpr DWORD kMaxPath = 32768;

// Finds one export and casts it to the exact pointer type of its HostExports field, going through
// void* to leave FARPROC; an absent name throws and names the export.
template <class F>
F Export(HMODULE module, const char* name) {
    FARPROC p = GetProcAddress(module, name);
    if (p == nullptr) throw std::runtime_error(std::string("missing export ") + name);
    return reinterpret_cast<F>(reinterpret_cast<void*>(p));
}

bool IsFullPath(const std::wstring& p) {
    // Examples: "\\\\srv\\x.dll" and "C:\\x.dll" or "C:/x.dll" are full; "C:x.dll" (no slash after
    // the colon) and "x.dll" are not.
    return p.rfind(L"\\\\", 0) == 0 || (p.size() > 2 && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/'));
}

}  // namespace

std::wstring ExecutableFolder() {
    std::wstring path(kMaxPath, L'\0');
    // The answer is the count of units copied, so the string shrinks to the path; a failure
    // answers 0, leaving an empty string, no slash and an empty folder.
    path.resize(GetModuleFileNameW(nullptr, path.data(), kMaxPath));
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring BesideExecutable(const std::wstring& fileName) {
    return IsFullPath(fileName) ? fileName : ExecutableFolder() + fileName;
}

HostLibrary::HostLibrary(const std::wstring& fileName) {
    const std::wstring path = BesideExecutable(fileName);
    win::TUniqueModule module(LoadLibraryW(path.c_str()));
    if (!module) {
        // Read at once, before any other call can overwrite the thread's last error.
        const DWORD error = GetLastError();
        throw std::system_error(static_cast<int>(error), std::system_category(), "LoadLibraryW failed");
    }
    exports_.GetClassNames = Export<decltype(exports_.GetClassNames)>(module.get(), "GetClassNames");
    exports_.GetClassObject = Export<decltype(exports_.GetClassObject)>(module.get(), "GetClassObject");
    exports_.DestroyObject = Export<decltype(exports_.DestroyObject)>(module.get(), "DestroyObject");
    // module_ takes the module only after all three exports are found, so a missing export leaves
    // module_ null and the destructor frees nothing.
    module_ = module.release();
}

HostLibrary::~HostLibrary() {
    if (module_ != nullptr) FreeLibrary(static_cast<HMODULE>(module_));
}

}  // namespace veltrane::hostkit
