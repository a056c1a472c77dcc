#include "addin/ModuleVersion.h"

namespace veltrane {

// Shared objects here carry no version resource.
std::u16string ModuleFileVersionText() { return u"0.0.0.0"; }

}  // namespace veltrane
