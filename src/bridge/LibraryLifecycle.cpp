#include "bridge/LibraryLifecycle.h"

#include "addin/NativeComponentRegistry.h"
#include "base/BaseServices.h"
#include "base/BaseUnit.h"
#include "base/DebugLog.h"
#include "bridge/uNativeObj.h"
#include "transport/npServerUnit.h"

namespace veltrane {

void LibraryInitialize() noexcept {
    try {
        BaseUnitInit();
        BaseServicesInit();
        RegisterDebugOutputWriter();
        TransportUnitInit();
        RegisterComponentClass<TSPNativeObj>();
    } catch (...) {
        // Nothing may escape the library entry; without its class the library offers nothing,
        // which the host sees as an empty class list.
    }
}

void LibraryFinalize() noexcept {
    try {
        AddinUnitDone();
        TransportUnitDone();
        BaseServicesDone();
        BaseUnitDone();
    } catch (...) {
    }
}

}  // namespace veltrane
