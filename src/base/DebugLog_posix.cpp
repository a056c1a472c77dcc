#include "base/DebugLog.h"

namespace veltrane {

// No debug-output channel here; tests add their own writers.
void RegisterDebugOutputWriter() noexcept {}

}  // namespace veltrane
