// The module's path and version block are read by base's version info, as the bridge reads its
// own: here only the fixed block's file version is asked for.
#include "addin/ModuleVersion.h"
#include "base/VerInf.h"

namespace veltrane {

std::u16string ModuleFileVersionText() {
    TVersionInfo info(ModuleFileName());
    if (info.FixedFileInfo() == nullptr) return u"0.0.0.0";
    return FormatLongVersion(info.FileLongVersion());
}

}  // namespace veltrane
