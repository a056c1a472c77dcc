#include "AddinTestSupport.h"
#include "TestComponents.h"
#include "addin/NativeComponentRegistry.h"

namespace veltrane::addintest {

const HostExports& TestExports() {
    // What the DLL's entry does at load: register the test classes once.
    static const HostExports exports = [] {
        testcomponents::RegisterTestComponents();
        return HostExports{&::GetClassNames, &::GetClassObject, &::DestroyObject};
    }();
    return exports;
}

std::u16string ExpectedModuleVersion() { return u"0.0.0.0"; }

}  // namespace veltrane::addintest
