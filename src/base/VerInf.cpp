/*
 * Holds the raw version block of one file, read through its reader at construction and again on
 * SetFileName, and answers every property by querying that block. Query passes through the
 * platform seam verinf_detail::QueryValue; QueryVersionBlock here walks a VS_VERSIONINFO tree with
 * each node's sizes bounded by its parent. The fixed block is looked up once and its pointer
 * cached, string values are looked up under the key of the first translation entry, and the
 * version texts fall back to the fixed block when the string is missing.
 */
#include "base/VerInf.h"

#include <cstring>

#include "base/Exceptions.h"
#include "base/Format.h"
#include "base/ValueText.h"

namespace veltrane {

// Indexed by TVersionLanguage ordinal; the trailing 0 belongs to vlUnknown, which
// VersionLanguage's search never reaches.
const uint16_t LanguageValues[vlUnknown + 1] = {
    0x0401, 0x0402, 0x0403, 0x0404, 0x0405, 0x0406, 0x0407, 0x0408, 0x0409, 0x040A, 0x040B, 0x040C,
    0x040D, 0x040E, 0x040F, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418,
    0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0804, 0x0807, 0x0809,
    0x080A, 0x080C, 0x0810, 0x0813, 0x0814, 0x0816, 0x081A, 0x0C0C, 0x100C, 0};

// Indexed by TVersionCharSet ordinal; VersionCharSet stops before the last entry, so vcsUnknown is
// only the fallback.
const uint32_t CharacterSetValues[vcsUnknown + 1] = {0,    932,  949,  950,  1200, 1250,      1251,
                                                     1252, 1253, 1254, 1255, 1256, 0xFFFFFFFF};

namespace {

// Where the assertion failures of this unit say they come from.
constexpr std::u16string_view kSource = u"NativeComponent\\NamedPipeCommunication\\cf\\VerInf";
constexpr int kLineNoVersionInfo = 416;
constexpr int kLineSetFileLongVersion = 280;
constexpr int kLineSetProductLongVersion = 295;
// The platform's query path buffer: 255 units and the terminator.
constexpr size_t kMaxQueryPath = 255;

// Little-endian: bytes 0x34, 0x12 give 0x1234. The caller must keep off + 1 inside b.
uint16_t U16(std::span<const uint8_t> b, size_t off) { return static_cast<uint16_t>(b[off] | b[off + 1] << 8); }
// Rounds up to a multiple of 4: 5 gives 8, 8 stays 8.
size_t Align4(size_t v) { return (v + 3) & ~size_t{3}; }

// Only A-Z are folded, so keys match without regard to ASCII case alone.
char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// One node of a VS_VERSIONINFO tree, its bounds checked against its parent.
struct Node {
    size_t valueBegin = 0, valueEnd = 0;  // the value's bytes
    size_t childrenBegin = 0, end = 0;    // children follow the value, up to the node's end
    size_t keyBegin = 0, keyLength = 0;   // in UTF-16 units
};

// The node at `off`, which must lie inside [off, limit).
std::optional<Node> ReadNode(std::span<const uint8_t> b, size_t off, size_t limit) {
    constexpr size_t kHeader = 6;  // wLength, wValueLength, wType
    // Testing off > limit first keeps limit - off from wrapping around.
    if (off > limit || limit - off < kHeader) return std::nullopt;
    const size_t length = U16(b, off);
    const size_t valueLength = U16(b, off + 2);
    const uint16_t type = U16(b, off + 4);
    // A length below the header would end the node before its key; one past limit would reach
    // outside the parent.
    if (length < kHeader || length > limit - off) return std::nullopt;
    Node n;
    n.end = off + length;
    n.keyBegin = off + kHeader;
    size_t p = n.keyBegin;
    while (true) {
        // Starting at off + 6, which length >= 6 keeps within the node, this check also keeps
        // every U16 read inside it.
        if (n.end - p < 2) return std::nullopt;  // key without terminator
        if (U16(b, p) == 0) break;
        p += 2;
    }
    n.keyLength = (p - n.keyBegin) / 2;
    // Clamped to the node end, so a value claimed beyond it becomes an empty range. Key
    // "Translation" at offset 0: key bytes 6..28, terminator 28..30, value at Align4(30) = 32.
    n.valueBegin = std::min(Align4(p + 2), n.end);
    // For a text node (type 1) wValueLength counts UTF-16 units, so it is doubled into bytes.
    const size_t valueBytes = type == 1 ? valueLength * 2 : valueLength;  // text counts UTF-16 units
    n.valueEnd = std::min(n.valueBegin + valueBytes, n.end);
    n.childrenBegin = std::min(Align4(n.valueBegin + valueBytes), n.end);
    return n;
}

bool KeyEquals(std::span<const uint8_t> b, const Node& n, std::u16string_view key) {
    // Lengths first; the key's units were all found inside the node by ReadNode, so the reads
    // below stay in bounds.
    if (n.keyLength != key.size()) return false;
    for (size_t i = 0; i < key.size(); ++i)
        if (AsciiLower(U16(b, n.keyBegin + 2 * i)) != AsciiLower(key[i])) return false;
    return true;
}

}  // namespace

std::optional<std::span<const uint8_t>> QueryVersionBlock(std::span<const uint8_t> block, std::u16string_view subBlock) {
    std::optional<Node> node = ReadNode(block, 0, block.size());
    if (!node) return std::nullopt;
    size_t i = 0;
    // Backslashes are skipped, so "\" leaves the root and answers its value (the fixed block), and
    // "\\A\B" walks the same as "\A\B".
    while (i < subBlock.size()) {
        if (subBlock[i] == u'\\') {
            ++i;
            continue;
        }
        size_t next = subBlock.find(u'\\', i);
        if (next == std::u16string_view::npos) next = subBlock.size();
        const std::u16string_view key = subBlock.substr(i, next - i);
        i = next;
        std::optional<Node> found;
        // Siblings are 4-aligned. Each child is at least 6 bytes long, so c always advances; a
        // child that fails its bounds check ends the whole query with nullopt rather than being
        // skipped.
        for (size_t c = node->childrenBegin; c < node->end;) {
            std::optional<Node> child = ReadNode(block, c, node->end);
            if (!child) return std::nullopt;
            if (KeyEquals(block, *child, key)) {
                found = child;
                break;
            }
            c = Align4(child->end);
        }
        // The first child with a matching key wins; later duplicates are never seen.
        if (!found) return std::nullopt;
        node = found;
    }
    return block.subspan(node->valueBegin, node->valueEnd - node->valueBegin);
}

double DosDateTimeToDateTime(uint16_t date, uint16_t time) noexcept {
    // Day bits 0-4, month 5-8, years since 1980 in 9-15: 0x5021 is 01.01.2020. Seconds are stored
    // halved.
    const int day = date & 0x1F, month = (date >> 5) & 0x0F, year = 1980 + (date >> 9);
    const int second = (time & 0x1F) * 2, minute = (time >> 5) & 0x3F, hour = time >> 11;
    // A day or month of 0, or any date OleDateFromCivil rejects, gives 0.
    return OleDateFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day), static_cast<unsigned>(hour),
                            static_cast<unsigned>(minute), static_cast<unsigned>(second))
        .value_or(0.0);
}


TVersionInfo::TVersionInfo(const std::u16string& AFileName) : TVersionInfo(AFileName, ReadPlatformVersionBlock) {}

TVersionInfo::TVersionInfo(const std::u16string& AFileName, TVersionBlockReader AReader)
    : FFileName(AFileName), FReader(std::move(AReader)) {
    // FFileSize stays 0 when the size cannot be found.
    ReadVersionInfo();
    int32_t size = 0;
    if (verinf_detail::FindFileSize(FFileName, size)) FFileSize = size;
}

void TVersionInfo::ReadVersionInfo() {
    FValid = false;
    // Without a reader the buffer is empty and the object invalid.
    FBuffer = FReader ? FReader(FFileName) : std::vector<uint8_t>();
    FValid = !FBuffer.empty();
}

void TVersionInfo::SetFileName(const std::u16string& Value) {
    FBuffer.clear();
    // The cached pointer came from the old buffer's query, so it is dropped before that buffer is
    // replaced.
    FFixedFileInfo = nullptr;
    FValid = false;
    FFileName = Value;
    ReadVersionInfo();
}

std::span<const uint8_t> TVersionInfo::Query(std::u16string_view subBlock) const {
    if (!FValid) return {};
    auto r = verinf_detail::QueryValue(FBuffer, subBlock);
    return r ? *r : std::span<const uint8_t>();
}

PVSFixedFileInfo TVersionInfo::GetFixedFileInfo() {
    // While no usable fixed block is found, the cache stays null and every call queries again.
    if (FValid && !FFixedFileInfo) {
        auto v = Query(u"\\");
        // A fixed block shorter than the structure would be read past its end: treat it as none.
        if (v.size() >= sizeof(TVSFixedFileInfo)) FFixedFileInfo = reinterpret_cast<PVSFixedFileInfo>(v.data());
    }
    return FFixedFileInfo;
}

TLongVersion TVersionInfo::GetFileLongVersion() {
    PVSFixedFileInfo f = GetFixedFileInfo();
    if (!f) return {};
    // MS goes to the low half: dwFileVersionMS 0x00030000 and LS 0x0007002C give Major 3, Minor 0,
    // Release 7, Build 44.
    return TLongVersion::FromAll(uint64_t{f->dwFileVersionMS} | uint64_t{f->dwFileVersionLS} << 32);
}

TLongVersion TVersionInfo::GetProductLongVersion() {
    PVSFixedFileInfo f = GetFixedFileInfo();
    if (!f) return {};
    return TLongVersion::FromAll(uint64_t{f->dwProductVersionMS} | uint64_t{f->dwProductVersionLS} << 32);
}

void TVersionInfo::SetFileLongVersion(const TLongVersion&) {
    AssertionFailure(std::u16string(ClassName()) + u": override SetFileLongVersion", kSource, kLineSetFileLongVersion);
}

void TVersionInfo::SetProductLongVersion(const TLongVersion&) {
    AssertionFailure(std::u16string(ClassName()) + u": override SetProductLongVersion", kSource,
                     kLineSetProductLongVersion);
}

const TTranslation* TVersionInfo::Translation() const {
    auto v = Query(u"\\VarFileInfo\\Translation");
    // Only the first entry is read; a shorter value counts as no translation.
    if (v.size() < sizeof(TTranslation)) return nullptr;
    return reinterpret_cast<const TTranslation*>(v.data());
}

std::u16string TVersionInfo::TranslationKey() const {
    const TTranslation* t = Translation();
    if (!t) return {};
    // Language in the high half, code page in the low, 8 lowercase hex digits: 0x0409 and 1200
    // give "040904b0".
    return Format(u"%.8x", {(uint32_t{t->Language} << 16) | t->CodePage});
}

TVersionLanguage TVersionInfo::VersionLanguage() const {
    const TTranslation* t = Translation();
    if (!t) return vlUnknown;
    // A language missing from the table gives vlUnknown.
    for (int i = 0; i < vlUnknown; ++i)
        if (LanguageValues[i] == t->Language) return static_cast<TVersionLanguage>(i);
    return vlUnknown;
}

TVersionCharSet TVersionInfo::VersionCharSet() const {
    const TTranslation* t = Translation();
    if (!t) return vcsUnknown;
    for (int i = 0; i < vcsUnknown; ++i)
        if (CharacterSetValues[i] == t->CodePage) return static_cast<TVersionCharSet>(i);
    return vcsUnknown;
}

int32_t TVersionInfo::VersionNum() {
    PVSFixedFileInfo f = GetFixedFileInfo();
    // The high word of the file version, that is Major << 16 | Minor.
    return f ? static_cast<int32_t>(f->dwFileVersionMS) : 0;
}

std::u16string TVersionInfo::GetVerValue(std::u16string_view VerName) const {
    if (!FValid) return {};
    const std::u16string path = u"\\StringFileInfo\\" + TranslationKey() + u"\\" + std::u16string(VerName);
    // Like the platform's fixed path buffer, a longer path names nothing.
    if (path.size() > kMaxQueryPath) return {};
    auto v = Query(path);
    // The text ends at its terminator, or at the end of its node when a malformed block has none.
    std::u16string r;
    // Units are read little-endian; an odd trailing byte is ignored.
    for (size_t i = 0; i + 1 < v.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(v[i] | v[i + 1] << 8);
        if (c == 0) break;
        r.push_back(c);
    }
    return r;
}

std::u16string FormatLongVersion(const TLongVersion& v) {
    return Format(u"%d.%d.%d.%d", {unsigned{v.Major}, unsigned{v.Minor}, unsigned{v.Release}, unsigned{v.Build}});
}

std::u16string TVersionInfo::FileVersion() {
    std::u16string r = GetVerValue(u"FileVersion");
    // The fallback applies only with a block, so an invalid object answers empty text.
    if (r.empty() && FValid) r = FormatLongVersion(GetFileLongVersion());
    return r;
}

std::u16string TVersionInfo::ProductVersion() {
    std::u16string r = GetVerValue(u"ProductVersion");
    if (r.empty() && FValid) r = FormatLongVersion(GetProductLongVersion());
    return r;
}

std::u16string TVersionInfo::VersionStr() {
    const TLongVersion v = GetFileLongVersion();
    std::u16string r = Format(u"v%d.%d", {unsigned{v.Major}, unsigned{v.Minor}});
    PVSFixedFileInfo f = GetFixedFileInfo();
    if (!f) AssertionFailure(u"Executable does not contain version info resource", kSource, kLineNoVersionInfo);
    if (f->dwFileFlags & VS_FF_PRERELEASE_FLAG) r += u"RC" + GetVerValue(u"ReleaseCandidate");
    else r += Format(u".%d", {unsigned{v.Release}});
    return r;
}

double TVersionInfo::VerFileDate() const { return verinf_detail::FileDate(FFileName); }

// Reads the block of the module holding this code, by the name ModuleFileName gives.
std::unique_ptr<TVersionInfo> CreateModuleVersionInfo() { return std::make_unique<TVersionInfo>(ModuleFileName()); }

std::u16string GetModuleFileVersion() { return CreateModuleVersionInfo()->FileVersion(); }

}  // namespace veltrane
