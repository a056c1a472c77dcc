// The test DLL's entry: fixes the format settings and registers the test classes at load,
// empties the registry at unload. No work happens in static constructors.
#include <windows.h>

#include "TestComponents.h"
#include "addin/NativeComponentRegistry.h"
#include "base/BaseUnit.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            try {
                veltrane::BaseUnitInit();
                veltrane::testcomponents::RegisterTestComponents();
            } catch (...) {
                return FALSE;
            }
            break;
        case DLL_PROCESS_DETACH:
            veltrane::AddinUnitDone();
            veltrane::BaseUnitDone();
            break;
        default:
            break;
    }
    return TRUE;
}
