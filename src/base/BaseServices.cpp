#include "base/BaseServices.h"

#include "base/BaseFoldersWin.h"
#include "base/BaseInterfaces.h"
#include "base/BaseLogger.h"

namespace veltrane {

bool BaseServicesInit() noexcept {
    // Each unit's registration is tried even when an earlier one failed, like independent units.
    bool ok = true;
    try {
        BaseLoggerInit();
    } catch (...) {
        ok = false;
    }
    try {
        BaseFoldersInit();
    } catch (...) {
        ok = false;
    }
    return ok;
}

void BaseServicesDone() noexcept {
    // The registry goes last, so that the logger's clean-up could still reach it.
    BaseLoggerDone();
    TRegisteredInterfaces::FreeDefault();
}

}  // namespace veltrane
