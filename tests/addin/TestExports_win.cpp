#include "AddinTestSupport.h"
#include "hostkit/HostLibrary.h"

namespace veltrane::addintest {

const HostExports& TestExports() {
    // Loaded once, as a host keeps a component library loaded for its session.
    static HostLibrary library(L"AddinTestComponents.dll");
    return library.Exports();
}

std::u16string ExpectedModuleVersion() { return u"1.2.3.4"; }

}  // namespace veltrane::addintest
