// Folders on Linux: the common shell folder numbers mapped to the XDG user directories.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/BaseFoldersWin.h"
#include "base/WideString.h"

namespace veltrane::folders_detail {

namespace {

// Shell folder numbers (the platform's CSIDL values) this map knows.
constexpr int32_t kDesktop = 0x0000;
constexpr int32_t kPersonal = 0x0005;
constexpr int32_t kMyMusic = 0x000D;
constexpr int32_t kMyVideo = 0x000E;
constexpr int32_t kDesktopDirectory = 0x0010;
constexpr int32_t kAppData = 0x001A;
constexpr int32_t kLocalAppData = 0x001C;
constexpr int32_t kInternetCache = 0x0020;
constexpr int32_t kCommonAppData = 0x0023;
constexpr int32_t kProgramFiles = 0x0026;
constexpr int32_t kMyPictures = 0x0027;
constexpr int32_t kProfile = 0x0028;
constexpr int32_t kFlagCreate = 0x8000;
constexpr int32_t kFlagMask = 0xFF00;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v == '/' ? std::string(v) : std::string();
}

std::string Home() { return Env("HOME"); }

// dir + "/" + sub, without doubling a delimiter that dir already ends with.
std::string Join(std::string dir, const char* sub) {
    if (dir.empty()) return dir;
    if (dir.back() != '/') dir.push_back('/');
    return dir + sub;
}

// An XDG base directory: the variable when it holds an absolute path, else HOME + fallback.
std::string Xdg(const char* var, const char* fallback) {
    std::string v = Env(var);
    if (!v.empty()) return v;
    return Join(Home(), fallback);
}

std::string UnderHome(const char* sub) {
    return Join(Home(), sub);
}

std::string FolderFor(int32_t csidl) {
    switch (csidl) {
        case kDesktop:
        case kDesktopDirectory: return UnderHome("Desktop");
        case kPersonal: return UnderHome("Documents");
        case kMyMusic: return UnderHome("Music");
        case kMyVideo: return UnderHome("Videos");
        case kMyPictures: return UnderHome("Pictures");
        case kAppData: return Xdg("XDG_CONFIG_HOME", ".config");
        case kLocalAppData: return Xdg("XDG_DATA_HOME", ".local/share");
        case kInternetCache: return Xdg("XDG_CACHE_HOME", ".cache");
        case kCommonAppData: return "/var/lib";
        case kProgramFiles: return "/opt";
        case kProfile: return Home();
        default: return {};
    }
}

}  // namespace

std::u16string TempPath() {
    std::error_code ec;
    std::string p = std::filesystem::temp_directory_path(ec).string();
    if (ec || p.empty()) return {};
    if (p.back() != '/') p.push_back('/');
    return Utf8ToUtf16(p);
}

std::u16string ShellFolderPath(int32_t ACSIDL, bool AForceFolder) {
    const bool create = AForceFolder || (ACSIDL & kFlagCreate) != 0;
    const std::string path = FolderFor(ACSIDL & ~kFlagMask);
    if (path.empty()) return {};
    std::error_code ec;
    if (create) std::filesystem::create_directories(path, ec);
    // Like the shell, a folder that does not exist (and was not to be created) is no folder.
    if (!std::filesystem::is_directory(path, ec)) return {};
    return Utf8ToUtf16(path);
}

char16_t PathDelimiter() noexcept { return u'/'; }

}  // namespace veltrane::folders_detail
