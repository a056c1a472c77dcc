#pragma once
// A component DLL loaded as the host loads it: by path, its three exports found by name.
#include <string>

#include "hostkit/HostComponent.h"

namespace veltrane::hostkit {

class HostLibrary {
public:
    // A file name alone is looked up next to the executable, a full path (C:\... or \\...) taken
    // as it is. Throws std::system_error (the system's code) when the DLL does not load, and
    // std::runtime_error when one of its exports is missing.
    explicit HostLibrary(const std::wstring& fileName);
    ~HostLibrary();
    HostLibrary(const HostLibrary&) = delete;
    HostLibrary& operator=(const HostLibrary&) = delete;

    const HostExports& Exports() const noexcept { return exports_; }
    void* Module() const noexcept { return module_; }

private:
    void* module_ = nullptr;  // HMODULE
    HostExports exports_{};
};

// The folder of the running executable, with its trailing backslash: where the build puts the
// DLL, the test programs and the tools side by side.
std::wstring ExecutableFolder();

// A full path as it is; a bare file name as the file of that name in ExecutableFolder().
std::wstring BesideExecutable(const std::wstring& fileName);

}  // namespace veltrane::hostkit
