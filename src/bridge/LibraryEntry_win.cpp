// The DLL's entry: load and unload work only (see LibraryLifecycle.h).
#include <windows.h>

#include "bridge/LibraryLifecycle.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            ::DisableThreadLibraryCalls(instance);
            veltrane::LibraryInitialize();
            break;
        case DLL_PROCESS_DETACH:
            // At process exit (reserved != null) the other threads are already gone and the
            // process frees everything; tear down only on an explicit unload.
            if (reserved == nullptr) veltrane::LibraryFinalize();
            break;
        default:
            break;
    }
    return TRUE;
}
