#include "base/BaseFoldersWin.h"

namespace veltrane {

const TClass& TBaseFoldersWin::ClassInfo() noexcept {
    static const TClass c = MakeClass<TBaseFoldersWin>(u"TBaseFoldersWin", TInterfacedObject2::ClassInfo(), {IBaseFolders::IID});
    return c;
}

void* TBaseFoldersWin::GetInterfaceEntry(const TGUID& iid) noexcept {
    if (iid == IBaseFolders::IID) return static_cast<IBaseFolders*>(this);
    return TInterfacedObject2::GetInterfaceEntry(iid);
}

std::u16string TBaseFoldersWin::GetFolder(int32_t ACSIDL, bool AForceFolder) {
    // The temporary path comes with its delimiter already; nothing is appended to it.
    if (ACSIDL == CSIDL_VELTRANE_TEMP) return folders_detail::TempPath();
    std::u16string r = folders_detail::ShellFolderPath(ACSIDL, AForceFolder);
    if (const auto zero = r.find(u'\0'); zero != std::u16string::npos) r.resize(zero);
    // No folder stays the empty text rather than becoming a bare delimiter (a root path).
    if (!r.empty() && r.back() != folders_detail::PathDelimiter()) r.push_back(folders_detail::PathDelimiter());
    return r;
}

void BaseFoldersInit() { TRegisteredInterfaces::Default().Register(IBaseFolders::IID, TBaseFoldersWin::ClassInfo()); }

}  // namespace veltrane
