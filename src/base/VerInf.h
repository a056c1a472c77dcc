#pragma once
// TVersionInfo: the version block of an executable file (fixed block, translation list and
// per-translation string tables) as properties; GetModuleFileVersion: this library's file version.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane {

// The platform's VS_FIXEDFILEINFO, field for field.
struct TVSFixedFileInfo {
    uint32_t dwSignature;  // 0xFEEF04BD
    uint32_t dwStrucVersion;
    uint32_t dwFileVersionMS;
    uint32_t dwFileVersionLS;
    uint32_t dwProductVersionMS;
    uint32_t dwProductVersionLS;
    uint32_t dwFileFlagsMask;
    uint32_t dwFileFlags;  // bit 0x2: pre-release
    uint32_t dwFileOS;
    uint32_t dwFileType;
    uint32_t dwFileSubtype;
    uint32_t dwFileDateMS;
    uint32_t dwFileDateLS;
};
static_assert(sizeof(TVSFixedFileInfo) == 52);
using PVSFixedFileInfo = const TVSFixedFileInfo*;

constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr uint32_t VS_FF_PRERELEASE_FLAG = 0x2;

// Dotted text Major.Minor.Release.Build. As one 64-bit value: Minor bits 0-15, Major 16-31,
// Build 32-47, Release 48-63.
struct TLongVersion {
    uint16_t Minor = 0;
    uint16_t Major = 0;
    uint16_t Build = 0;
    uint16_t Release = 0;

    constexpr uint64_t All() const noexcept {
        return uint64_t{Minor} | uint64_t{Major} << 16 | uint64_t{Build} << 32 | uint64_t{Release} << 48;
    }
    static constexpr TLongVersion FromAll(uint64_t v) noexcept {
        return {static_cast<uint16_t>(v), static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v >> 32),
                static_cast<uint16_t>(v >> 48)};
    }
    friend constexpr bool operator==(const TLongVersion&, const TLongVersion&) = default;
};
static_assert(sizeof(TLongVersion) == 8);

// "Major.Minor.Release.Build".
std::u16string FormatLongVersion(const TLongVersion& v);

// The low and high 32-bit halves exchanged, so that normalized values compare in version order.
constexpr TLongVersion NormalizeLongVersion(TLongVersion v) noexcept {
    const uint64_t a = v.All();
    return TLongVersion::FromAll(a << 32 | a >> 32);
}

// Member order = ordinal, as in the language table.
enum TVersionLanguage : uint8_t {
    vlArabic, vlBulgarian, vlCatalan, vlTraditionalChinese, vlCzech, vlDanish, vlGerman, vlGreek, vlUSEnglish,
    vlCastilianSpanish, vlFinnish, vlFrench, vlHebrew, vlHungarian, vlIcelandic, vlItalian, vlJapanese, vlKorean,
    vlDutch, vlNorwegianBokmel, vlPolish, vlBrazilianPortuguese, vlRhaetoRomanic, vlRomanian, vlRussian,
    vlCroatoSerbian, vlSlovak, vlAlbanian, vlSwedish, vlThai, vlTurkish, vlUrdu, vlBahasa, vlSimplifiedChinese,
    vlSwissGerman, vlUKEnglish, vlMexicanSpanish, vlBelgianFrench, vlSwissItalian, vlBelgianDutch,
    vlNorwegianNynorsk, vlPortuguese, vlSerboCroatian, vlCanadianFrench, vlSwissFrench, vlUnknown
};
extern const uint16_t LanguageValues[vlUnknown + 1];

enum TVersionCharSet : uint8_t {
    vcsASCII, vcsJapan, vcsKorea, vcsTaiwan, vcsUnicode, vcsEasternEuropean, vcsCyrillic, vcsMultilingual, vcsGreek,
    vcsTurkish, vcsHebrew, vcsArabic, vcsUnknown
};
extern const uint32_t CharacterSetValues[vcsUnknown + 1];

// One entry of the translation list.
struct TTranslation {
    uint16_t Language;
    uint16_t CodePage;
};
static_assert(sizeof(TTranslation) == 4);

// Reads a file's raw version block: empty when the file has none. The default reads the
// platform's version resource; tests hand in blocks of their own.
using TVersionBlockReader = std::function<std::vector<uint8_t>(const std::u16string& AFileName)>;
std::vector<uint8_t> ReadPlatformVersionBlock(const std::u16string& AFileName);

class TVersionInfo {
public:
    explicit TVersionInfo(const std::u16string& AFileName);
    TVersionInfo(const std::u16string& AFileName, TVersionBlockReader AReader);
    virtual ~TVersionInfo() = default;
    TVersionInfo(const TVersionInfo&) = delete;
    TVersionInfo& operator=(const TVersionInfo&) = delete;

    virtual std::u16string_view ClassName() const noexcept { return u"TVersionInfo"; }

    const std::u16string& FileName() const noexcept { return FFileName; }
    // Reads the new file's block; FileSize keeps the value taken at construction.
    void SetFileName(const std::u16string& Value);

    bool Valid() const noexcept { return FValid; }
    uint32_t Size() const noexcept { return static_cast<uint32_t>(FBuffer.size()); }
    virtual PVSFixedFileInfo GetFixedFileInfo();
    PVSFixedFileInfo FixedFileInfo() { return GetFixedFileInfo(); }
    virtual TLongVersion GetFileLongVersion();
    virtual TLongVersion GetProductLongVersion();
    // Not supported here: each raises an assertion failure; a descendant may override.
    virtual void SetFileLongVersion(const TLongVersion& Value);
    virtual void SetProductLongVersion(const TLongVersion& Value);
    TLongVersion FileLongVersion() { return GetFileLongVersion(); }
    TLongVersion FileLongVersionNormalized() { return NormalizeLongVersion(GetFileLongVersion()); }
    TLongVersion ProductLongVersion() { return GetProductLongVersion(); }

    // The first translation entry, or null.
    const TTranslation* Translation() const;
    TVersionLanguage VersionLanguage() const;
    TVersionCharSet VersionCharSet() const;
    int32_t VersionNum();

    // The string-table value of the first translation; empty when there is none.
    std::u16string GetVerValue(std::u16string_view VerName) const;
    std::u16string Values(std::u16string_view VerName) const { return GetVerValue(VerName); }

    std::u16string Comments() const { return GetVerValue(u"Comments"); }
    std::u16string CompanyName() const { return GetVerValue(u"CompanyName"); }
    std::u16string FileDescription() const { return GetVerValue(u"FileDescription"); }
    std::u16string InternalName() const { return GetVerValue(u"InternalName"); }
    std::u16string LegalCopyright() const { return GetVerValue(u"LegalCopyright"); }
    std::u16string LegalTrademarks() const { return GetVerValue(u"LegalTrademarks"); }
    std::u16string OriginalFilename() const { return GetVerValue(u"OriginalFilename"); }
    std::u16string ProductName() const { return GetVerValue(u"ProductName"); }
    std::u16string SpecialBuild() const { return GetVerValue(u"SpecialBuild"); }
    std::u16string PrivateBuild() const { return GetVerValue(u"PrivateBuild"); }
    // The string, or Major.Minor.Release.Build of the fixed block when it is missing or empty.
    std::u16string FileVersion();
    std::u16string ProductVersion();

    // "v<Major>.<Minor>.<Release>", or "v<Major>.<Minor>RC<ReleaseCandidate>" for a pre-release.
    std::u16string VersionStr();
    // Last-write time as a local date-time (days since 1899-12-30), two-second resolution; 0 when unknown.
    double VerFileDate() const;
    int32_t FileSize() const noexcept { return FFileSize; }

private:
    void ReadVersionInfo();
    // The value at `subBlock`, bounded by the block; empty span when absent.
    std::span<const uint8_t> Query(std::u16string_view subBlock) const;
    std::u16string TranslationKey() const;

    std::u16string FFileName;
    bool FValid = false;
    std::vector<uint8_t> FBuffer;
    int32_t FFileSize = 0;
    PVSFixedFileInfo FFixedFileInfo = nullptr;
    TVersionBlockReader FReader;
};

// The full path of the module that contains this code (the DLL, or the executable it is linked into).
std::u16string ModuleFileName();
// The module's version information; the caller owns the result.
std::unique_ptr<TVersionInfo> CreateModuleVersionInfo();
// The module's FileVersion text ("3.0.7.44" for the shipped library); empty without a version block.
std::u16string GetModuleFileVersion();

// Raw access to a VS_VERSIONINFO block, as the platform's VerQueryValueW does it: the value of the
// node at `subBlock` ("\" for the fixed block, "\VarFileInfo\Translation", "\StringFileInfo\<key>\<name>"),
// keys compared without regard to ASCII case, empty path components skipped. Every size in the
// block is checked against its enclosing node, so a malformed block answers nullopt, never reads outside.
// Text values are returned with the length their node holds (terminator included when present).
std::optional<std::span<const uint8_t>> QueryVersionBlock(std::span<const uint8_t> block, std::u16string_view subBlock);

#ifndef _WIN32
// The library's own block as data, on platforms without version resources (generated from the
// DLL's resource script at build time).
std::span<const unsigned char> ModuleVersionBlock() noexcept;
#endif

// A local DOS date and time (two-second resolution) as a date-time: days since 1899-12-30, the
// fraction the time of day. 0 for a date the DOS format cannot hold.
double DosDateTimeToDateTime(uint16_t date, uint16_t time) noexcept;

namespace verinf_detail {
// The platform seam (VerInf_win.cpp / VerInf_posix.cpp).
std::optional<std::span<const uint8_t>> QueryValue(std::span<const uint8_t> block, std::u16string_view subBlock);
bool FindFileSize(const std::u16string& AFileName, int32_t& ASize);
double FileDate(const std::u16string& AFileName);
}  // namespace verinf_detail

}  // namespace veltrane
