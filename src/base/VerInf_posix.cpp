// Linux has no version resources: the library's own block is embedded as data, and the module's
// file is the shared object or executable that holds this code.
#include <dlfcn.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <system_error>

#include "base/VerInf.h"
#include "base/WideString.h"

namespace veltrane {

namespace {

std::string Narrow(const std::u16string& s) { return Utf16ToUtf8(s); }

bool IsModuleFile(const std::u16string& AFileName) {
    std::error_code ec;
    return !AFileName.empty() && std::filesystem::equivalent(Narrow(AFileName), Narrow(ModuleFileName()), ec) && !ec;
}

}  // namespace

std::vector<uint8_t> ReadPlatformVersionBlock(const std::u16string& AFileName) {
    if (!IsModuleFile(AFileName)) return {};
    const auto block = ModuleVersionBlock();
    return std::vector<uint8_t>(block.begin(), block.end());
}

std::u16string ModuleFileName() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ModuleFileName), &info) && info.dli_fname && *info.dli_fname) {
        std::error_code ec;
        // The main program is named as it was started; make that a full path like the DLL's.
        auto full = std::filesystem::canonical(info.dli_fname, ec);
        if (!ec) return Utf8ToUtf16(full.string());
    }
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::u16string() : Utf8ToUtf16(self.string());
}

namespace verinf_detail {

std::optional<std::span<const uint8_t>> QueryValue(std::span<const uint8_t> block, std::u16string_view subBlock) {
    return QueryVersionBlock(block, subBlock);
}

bool FindFileSize(const std::u16string& AFileName, int32_t& ASize) {
    struct stat st {};
    if (AFileName.empty() || stat(Narrow(AFileName).c_str(), &st) != 0) return false;
    ASize = static_cast<int32_t>(static_cast<uint32_t>(st.st_size));
    return true;
}

double FileDate(const std::u16string& AFileName) {
    struct stat st {};
    if (AFileName.empty() || stat(Narrow(AFileName).c_str(), &st) != 0) return 0.0;
    std::tm t{};
    if (!localtime_r(&st.st_mtime, &t)) return 0.0;
    const int year = t.tm_year + 1900;
    if (year < 1980 || year > 2107) return 0.0;
    const auto date = static_cast<uint16_t>((year - 1980) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
    const auto time = static_cast<uint16_t>(t.tm_hour << 11 | t.tm_min << 5 | std::min(t.tm_sec, 59) / 2);
    return DosDateTimeToDateTime(date, time);
}

}  // namespace verinf_detail

}  // namespace veltrane
