// Version resources through the platform: GetFileVersionInfoW / VerQueryValueW, the module's own
// file name, and the file's size and last-write time.
#include <windows.h>

#include <string>
#include <vector>

#include "base/VerInf.h"
#include "base/WinHandles_win.h"

namespace veltrane {

static_assert(sizeof(VS_FIXEDFILEINFO) == sizeof(TVSFixedFileInfo));

namespace {

// The first buffer for the module's path, in UTF-16 units; longer paths are read again, larger.
constexpr DWORD kModuleNameBuffer = 256;
// Beyond the longest path the platform allows (32767 units), growing further would not help.
constexpr DWORD kMaxModuleName = 32768;

const wchar_t* Wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

bool HasWildcard(const std::u16string& s) { return s.find_first_of(u"*?") != std::u16string::npos; }

}  // namespace

std::vector<uint8_t> ReadPlatformVersionBlock(const std::u16string& AFileName) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(Wide(AFileName), &handle);
    if (size == 0) return {};
    std::vector<uint8_t> buffer(size);
    if (!GetFileVersionInfoW(Wide(AFileName), handle, size, buffer.data())) return {};
    return buffer;
}

std::u16string ModuleFileName() {
    HMODULE module = nullptr;
    // The module that holds this function: the DLL when linked into it, else the executable.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ModuleFileName), &module))
        module = nullptr;
    for (DWORD capacity = kModuleNameBuffer; capacity <= kMaxModuleName; capacity *= 2) {
        std::vector<wchar_t> buf(capacity);
        const DWORD n = GetModuleFileNameW(module, buf.data(), capacity);
        if (n == 0) return {};
        // A full buffer means the path was cut: read it again rather than answer a truncated name.
        if (n < capacity) return std::u16string(reinterpret_cast<const char16_t*>(buf.data()), n);
    }
    return {};
}

namespace verinf_detail {

std::optional<std::span<const uint8_t>> QueryValue(std::span<const uint8_t> block, std::u16string_view subBlock) {
    if (block.empty()) return std::nullopt;
    const std::u16string path(subBlock);
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), Wide(path), &value, &length) || !value) return std::nullopt;
    const auto* begin = static_cast<const uint8_t*>(value);
    const uint8_t* end = block.data() + block.size();
    // Only an address inside the block is trusted, and no further than the block's end.
    if (begin < block.data() || begin >= end) return std::nullopt;
    // Texts report their length in UTF-16 units, everything else in bytes.
    const bool text = path.size() >= 16 && CompareStringOrdinal(Wide(path), 16, L"\\StringFileInfo\\", 16, TRUE) == CSTR_EQUAL;
    const size_t bytes = text ? size_t{length} * 2 : size_t{length};
    return std::span<const uint8_t>(begin, std::min<size_t>(bytes, static_cast<size_t>(end - begin)));
}

bool FindFileSize(const std::u16string& AFileName, int32_t& ASize) {
    // A pattern would report some other file's size.
    if (AFileName.empty() || HasWildcard(AFileName)) return false;
    WIN32_FIND_DATAW data{};
    const win::TUniqueFind find(FindFirstFileW(Wide(AFileName), &data));
    if (!find) return false;
    ASize = static_cast<int32_t>(data.nFileSizeLow);
    return true;
}

double FileDate(const std::u16string& AFileName) {
    if (AFileName.empty()) return 0.0;
    // CreateFileW follows links, like the file-exists test the date is taken after.
    const win::TUniqueFile file(CreateFileW(Wide(AFileName), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return 0.0;
    FILETIME write{};
    if (!GetFileTime(file.get(), nullptr, nullptr, &write)) return 0.0;
    FILETIME local{};
    WORD date = 0, time = 0;
    if (!FileTimeToLocalFileTime(&write, &local) || !FileTimeToDosDateTime(&local, &date, &time)) return 0.0;
    return DosDateTimeToDateTime(date, time);
}

}  // namespace verinf_detail

}  // namespace veltrane
