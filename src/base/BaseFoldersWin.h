#pragma once
// TBaseFoldersWin: IBaseFolders over the platform's shell folders (a directory map on Linux).
#include "base/BaseFoldersIntf.h"

namespace veltrane {

class TBaseFoldersWin : public TInterfacedObject2, public IBaseFolders {
public:
    static const TClass& ClassInfo() noexcept;
    const TClass& ClassType() const noexcept override { return ClassInfo(); }

    std::u16string GetFolder(int32_t ACSIDL, bool AForceFolder) override;

protected:
    void* GetInterfaceEntry(const TGUID& iid) noexcept override;
};

// Library load: registers TBaseFoldersWin for IBaseFolders.
void BaseFoldersInit();

namespace folders_detail {
// The platform seam (BaseFoldersWin_win.cpp / BaseFoldersWin_posix.cpp): the raw path, without
// any rule about its delimiter; empty when the platform cannot give the folder.
std::u16string TempPath();
std::u16string ShellFolderPath(int32_t ACSIDL, bool AForceFolder);
// The platform's path delimiter.
char16_t PathDelimiter() noexcept;
}  // namespace folders_detail

}  // namespace veltrane
