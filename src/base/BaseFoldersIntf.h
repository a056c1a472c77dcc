#pragma once
// The folder service: the path of a system folder by its shell folder number.
#include <cstdint>
#include <string>

#include "base/BaseInterfaces.h"

namespace veltrane {

// Not a shell folder number: this service's own number for the temporary-files folder.
constexpr int32_t CSIDL_VELTRANE_TEMP = 80;

class IBaseFolders : public virtual IInterface {
public:
    static constexpr TGUID IID{0xFAD77708, 0xC753, 0x4B09, {0x8B, 0x59, 0xEB, 0x0D, 0x8F, 0x63, 0x3F, 0x91}};
    // The folder's full path ending with exactly one path delimiter, or the empty text when the
    // platform cannot give it. AForceFolder asks the platform to create a missing folder.
    virtual std::u16string GetFolder(int32_t ACSIDL, bool AForceFolder) = 0;
};

}  // namespace veltrane
