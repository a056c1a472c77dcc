/*
 * Tests how version-info blocks are read. TVersionInfo is checked against this test binary's own
 * resource, against in-memory blocks built by BuildBlock and handed in through a reader callback,
 * and against missing or failing files. The portable QueryVersionBlock path lookup is checked on
 * well-formed, truncated and randomly corrupted blocks, and DOS date and time values are checked
 * as they convert to day counts. A TVersionInfo takes a file name plus an optional reader that
 * returns that file's raw block, and SetFileName reads again through the same reader. One object
 * can therefore pass between valid and invalid states, and the tests rely on that.
 */
#include "base/VerInf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "VersionBlockWriter.h"
#include "base/BaseUnit.h"
#include "base/Exceptions.h"
#include "base/WideString.h"

namespace veltrane {
namespace {

using test::BlockSpec;
using test::BuildBlock;

// Converts to UTF-8 so that failed comparisons print readable text in gtest messages.
std::string U8(const std::u16string& s) { return Utf16ToUtf8(s); }

// The module this test binary is: on Windows its resource is compiled from Veltrane_Native.rc, on
// Linux the same block is embedded as data. Either way every property comes from that script.
TEST(VerInfModule, ReadsEveryPropertyOfTheLibrarysOwnBlock) {
    auto vi = CreateModuleVersionInfo();
    ASSERT_TRUE(vi->Valid()) << U8(vi->FileName());
    // Here the FileVersion text and the fixed numbers agree; the block cases further down show the
    // text winning when the two differ.
    EXPECT_EQ(U8(vi->FileVersion()), "3.0.7.44");
    EXPECT_EQ(U8(vi->ProductVersion()), "1.0.0.0");
    EXPECT_EQ(vi->FileDescription(), u"Компонента картографии");
    EXPECT_EQ(U8(vi->InternalName()), "Veltrane_Native.dll");
    EXPECT_EQ(U8(vi->OriginalFilename()), "Veltrane_Native.dll");
    // GetVerValue and Values both look up any string-table key, including custom entries such as
    // versionCode and versionName.
    EXPECT_EQ(U8(vi->GetVerValue(u"versionCode")), "44");
    EXPECT_EQ(U8(vi->Values(u"versionName")), "3.0.7.44");
    EXPECT_EQ(U8(vi->CompanyName()), "Veltrane");
    EXPECT_EQ(U8(vi->ProductName()), "Veltrane Native");
    EXPECT_EQ(U8(vi->LegalCopyright()), "Copyright (C) Veltrane");
    // A key the table does not hold reads as empty text rather than failing.
    EXPECT_EQ(U8(vi->LegalTrademarks()), "");
    EXPECT_EQ(U8(vi->Comments()), "");
    EXPECT_EQ(U8(vi->VersionStr()), "v3.0.7");
    // Each component takes 16 bits, major highest: 3, 0, 7, 44 gives 0003 0000 0007 002C, with 44
    // as 0x2C.
    EXPECT_EQ(vi->FileLongVersionNormalized().All(), 0x000300000007002Cull);
    // The raw long version compares field by field in the order written here, which is not the
    // order of the normalized value above.
    EXPECT_EQ(vi->FileLongVersion(), (TLongVersion{0, 3, 44, 7}));
    EXPECT_EQ(vi->ProductLongVersion(), (TLongVersion{0, 1, 0, 0}));
    // Major sits in the high 16 bits and minor in the low ones, so 3.0 gives 0x00030000, the same
    // as dwFileVersionMS.
    EXPECT_EQ(vi->VersionNum(), 0x00030000);
    EXPECT_EQ(vi->VersionLanguage(), vlUSEnglish);
    EXPECT_EQ(vi->VersionCharSet(), vcsMultilingual);
    ASSERT_NE(vi->Translation(), nullptr);
    // These raw values are the ones mapped above to vlUSEnglish and vcsMultilingual.
    EXPECT_EQ(vi->Translation()->Language, 0x0409);
    EXPECT_EQ(vi->Translation()->CodePage, 0x04E4);
    // Non-null only while a block is loaded, as the invalid-file test shows.
    PVSFixedFileInfo f = vi->FixedFileInfo();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->dwSignature, kFixedFileInfoSignature);
    EXPECT_EQ(f->dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(f->dwFileFlags, 0u);
    EXPECT_EQ(f->dwFileOS, 0x4u);
    EXPECT_EQ(f->dwFileType, 0x1u);
    // The file exists, so its size and date are known: after 2020-01-01 (43831 days).
    EXPECT_GT(vi->FileSize(), 0);
    EXPECT_GT(vi->VerFileDate(), 43831.0);
    // Gives the same text as FileVersion of an object built for the module itself.
    EXPECT_EQ(U8(GetModuleFileVersion()), "3.0.7.44");
}

TEST(VerInfModule, ModuleFileNameIsThisBinarysFullPath) {
    const std::string name = U8(ModuleFileName());
    EXPECT_THAT(name, testing::HasSubstr("base_services_tests"));
#ifdef _WIN32
    // The size check keeps substr from throwing on a short name; a full Windows path has the drive
    // letter first and then ':\'.
    ASSERT_GE(name.size(), 3u);
    EXPECT_EQ(name.substr(1, 2), ":\\") << name;
#else
    EXPECT_EQ(name.front(), '/');
#endif
}

TEST(VerInfFile, AFileWithoutBlockIsInvalidAndEverythingIsEmpty) {
    // A missing file and an empty name must both take the same invalid path.
    for (const std::u16string name : {u"no-such-file.dll", u""}) {
        TVersionInfo vi(name);
        EXPECT_FALSE(vi.Valid());
        EXPECT_EQ(vi.FixedFileInfo(), nullptr);
        EXPECT_EQ(vi.Translation(), nullptr);
        EXPECT_EQ(vi.FileVersion(), u"");
        EXPECT_EQ(vi.ProductVersion(), u"");
        EXPECT_EQ(vi.FileDescription(), u"");
        EXPECT_EQ(vi.FileLongVersion().All(), 0u);
        EXPECT_EQ(vi.ProductLongVersion().All(), 0u);
        EXPECT_EQ(vi.VersionNum(), 0);
        EXPECT_EQ(vi.VersionLanguage(), vlUnknown);
        EXPECT_EQ(vi.VersionCharSet(), vcsUnknown);
        EXPECT_EQ(vi.FileSize(), 0);
        EXPECT_EQ(vi.VerFileDate(), 0.0);
        // VersionStr is the accessor here that raises instead of answering empty; the message must
        // match exactly, including the source name appended in parentheses.
        try {
            vi.VersionStr();
            ADD_FAILURE() << "VersionStr without a block must fail";
        } catch (const EAssertionFailed& e) {
            EXPECT_EQ(U8(e.Message()),
                      "Executable does not contain version info resource "
                      "(NativeComponent\\NamedPipeCommunication\\cf\\VerInf, line 416)");
        }
    }
}

// Both long-version setters are refused with an assertion that names the setter to override, and
// the object's block is left as it was.
TEST(VerInfFile, WritingTheLongVersionsIsAnAssertionNamingTheClass) {
    TVersionInfo vi(ModuleFileName());
    const struct {
        // A pointer to member lets one loop drive both setters.
        void (TVersionInfo::*set)(const TLongVersion&);
        const char* message;
    } cases[] = {
        {&TVersionInfo::SetFileLongVersion,
         "TVersionInfo: override SetFileLongVersion (NativeComponent\\NamedPipeCommunication\\cf\\VerInf, line 280)"},
        {&TVersionInfo::SetProductLongVersion,
         "TVersionInfo: override SetProductLongVersion (NativeComponent\\NamedPipeCommunication\\cf\\VerInf, line 295)"},
    };
    for (const auto& c : cases) {
        try {
            (vi.*c.set)(TLongVersion{1, 2, 3, 4});
            ADD_FAILURE() << c.message;
        } catch (const EAssertionFailed& e) {
            EXPECT_EQ(U8(e.Message()), c.message);
        }
    }
    // The failed writes changed nothing that was read before them.
    EXPECT_EQ(U8(vi.FileVersion()), "3.0.7.44");
}

// Blocks built in memory and read through the same logic (and, on Windows, the real VerQueryValueW).
struct BlockCase {
    // Becomes the gtest parameter suffix, so it must be unique and made only of letters, digits
    // and underscores.
    const char* name;
    BlockSpec spec;
    const char* fileVersion;
    const char* productVersion;
    const char* versionStr;
    TVersionLanguage language;
    TVersionCharSet charSet;
};

BlockSpec With(std::vector<std::pair<std::u16string, std::u16string>> strings, BlockSpec s = {}) {
    s.strings = std::move(strings);
    return s;
}

// FileVersion and ProductVersion come from the string table when it holds non-empty text, and
// otherwise from the fixed numbers. The table is reached only through the Translation entry, so
// without one the 9.9 text is ignored and language and character set are unknown. The table key
// matches regardless of case. With the pre-release flag, VersionStr drops the release number and
// appends RC plus any ReleaseCandidate text.
const BlockCase kBlockCases[] = {
    {"FreeTextVersionIsReturnedUnchanged", With({{u"FileVersion", u"build of the week"}}), "build of the week", "1.0.0.0",
     "v3.0.7", vlUSEnglish, vcsMultilingual},
    {"MissingFileVersionFallsBackToFixedBlock", With({{u"CompanyName", u"x"}}), "3.0.7.44", "1.0.0.0", "v3.0.7",
     vlUSEnglish, vcsMultilingual},
    {"EmptyFileVersionFallsBackToFixedBlock", With({{u"FileVersion", u""}, {u"ProductVersion", u""}}), "3.0.7.44",
     "1.0.0.0", "v3.0.7", vlUSEnglish, vcsMultilingual},
    {"ZeroVersionFallsBackToZeros", [] { BlockSpec s; std::fill(std::begin(s.fileVersion), std::end(s.fileVersion), 0); return s; }(),
     "0.0.0.0", "1.0.0.0", "v0.0.0", vlUSEnglish, vcsMultilingual},
    {"NoTranslationNamesNoStringTable",
     [] { BlockSpec s = With({{u"FileVersion", u"9.9"}}); s.translation.reset(); return s; }(), "3.0.7.44", "1.0.0.0",
     "v3.0.7", vlUnknown, vcsUnknown},
    {"PreReleaseAppendsReleaseCandidate",
     [] { BlockSpec s = With({{u"ReleaseCandidate", u"2"}}); s.fileFlags = VS_FF_PRERELEASE_FLAG; return s; }(),
     "3.0.7.44", "1.0.0.0", "v3.0RC2", vlUSEnglish, vcsMultilingual},
    {"PreReleaseWithoutReleaseCandidate", [] { BlockSpec s; s.fileFlags = VS_FF_PRERELEASE_FLAG; return s; }(),
     "3.0.7.44", "1.0.0.0", "v3.0RC", vlUSEnglish, vcsMultilingual},
    {"RussianCyrillic",
     [] { BlockSpec s = With({{u"FileVersion", u"5.1"}}); s.translation = TTranslation{0x0419, 0x04E3}; s.tableKey = u"041904E3"; return s; }(),
     "5.1", "1.0.0.0", "v3.0.7", vlRussian, vcsCyrillic},
    {"LowerCaseTableKeyStillMatches",
     [] { BlockSpec s = With({{u"FileVersion", u"7"}}); s.tableKey = u"040904e4"; return s; }(), "7", "1.0.0.0",
     "v3.0.7", vlUSEnglish, vcsMultilingual},
    {"LanguageZeroAndUnknownCodePage",
     [] { BlockSpec s; s.translation = TTranslation{0x0000, 0x1234}; s.tableKey = u"00001234"; return s; }(), "3.0.7.44",
     "1.0.0.0", "v3.0.7", vlUnknown, vcsUnknown},
};

class VerInfBlock : public testing::TestWithParam<BlockCase> {};

TEST_P(VerInfBlock, PropertiesFollowTheBlock) {
    const BlockCase& c = GetParam();
    const auto block = BuildBlock(c.spec);
    // The reader ignores the name and returns the same block every time, so nothing is read from
    // disk.
    TVersionInfo vi(u"virtual.dll", [&](const std::u16string&) { return block; });
    ASSERT_TRUE(vi.Valid());
    EXPECT_EQ(U8(vi.FileVersion()), c.fileVersion);
    EXPECT_EQ(U8(vi.ProductVersion()), c.productVersion);
    EXPECT_EQ(U8(vi.VersionStr()), c.versionStr);
    EXPECT_EQ(vi.VersionLanguage(), c.language);
    EXPECT_EQ(vi.VersionCharSet(), c.charSet);
}

// Each case's name becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(Cases, VerInfBlock, testing::ValuesIn(kBlockCases),
                         [](const testing::TestParamInfo<BlockCase>& i) { return std::string(i.param.name); });

TEST(VerInfFile, NormalizedVersionsCompareInVersionOrder) {
    auto normalized = [](uint16_t major, uint16_t minor, uint16_t release, uint16_t build) {
        BlockSpec s;
        // The comma operator sets all four components in one statement.
        s.fileVersion[0] = major, s.fileVersion[1] = minor, s.fileVersion[2] = release, s.fileVersion[3] = build;
        const auto block = BuildBlock(s);
        // The block outlives the temporary TVersionInfo, since both end with this full expression.
        return TVersionInfo(u"v.dll", [&](const std::u16string&) { return block; }).FileLongVersionNormalized().All();
    };
    EXPECT_EQ(normalized(3, 0, 7, 44), 0x000300000007002Cull);
    EXPECT_LT(normalized(2, 9, 9, 9), normalized(3, 0, 7, 44));
    EXPECT_LT(normalized(3, 0, 7, 44), normalized(3, 0, 8, 0));
    EXPECT_LT(normalized(3, 0, 7, 44), normalized(3, 1, 0, 0));
}

TEST(VerInfFile, WritingFileNameReadsTheNewFilesBlock) {
    BlockSpec a, b;
    b.fileVersion[0] = 4, b.fileVersion[3] = 1;
    // An empty vector stands for a file without a block; files.at throws for any name not listed.
    std::map<std::u16string, std::vector<uint8_t>> files{{u"a.dll", BuildBlock(a)}, {u"b.dll", BuildBlock(b)},
                                                          {u"none.dll", {}}};
    TVersionInfo vi(u"a.dll", [&](const std::u16string& n) { return files.at(n); });
    ASSERT_NE(vi.FixedFileInfo(), nullptr);
    EXPECT_EQ(vi.FixedFileInfo()->dwFileVersionMS, 0x00030000u);
    // Goes through the same reader and replaces both the fixed block and the strings.
    vi.SetFileName(u"b.dll");
    EXPECT_EQ(vi.FileName(), u"b.dll");
    ASSERT_NE(vi.FixedFileInfo(), nullptr);
    EXPECT_EQ(vi.FixedFileInfo()->dwFileVersionMS, 0x00040000u);
    EXPECT_EQ(U8(vi.FileVersion()), "4.0.7.1");
    // Moving to a file without a block drops the previous file's data instead of keeping it.
    vi.SetFileName(u"none.dll");
    EXPECT_FALSE(vi.Valid());
    EXPECT_EQ(vi.FixedFileInfo(), nullptr);
    EXPECT_EQ(vi.FileVersion(), u"");
}

TEST(VerInfFile, AReaderThatRaisesLeavesTheObjectInvalidAndReachesTheCaller) {
    const auto block = BuildBlock({});
    bool fail = false;
    TVersionInfo vi(u"a.dll", [&](const std::u16string&) {
        if (fail) throw std::bad_alloc();
        return block;
    });
    ASSERT_TRUE(vi.Valid());
    // Construction succeeded; only the read done by the later SetFileName raises.
    fail = true;
    EXPECT_THROW(vi.SetFileName(u"b.dll"), std::bad_alloc);
    // After the failed read the earlier block is not kept.
    EXPECT_FALSE(vi.Valid());
    EXPECT_EQ(vi.FixedFileInfo(), nullptr);
}

TEST(VerInfFile, QueryPathsLongerThanThePlatformBufferNameNothing) {
    // A 300-unit key goes into the block as it is, but looking up that path answers empty text.
    const std::u16string longName(300, u'k');
    BlockSpec s = With({{longName, u"value"}});
    const auto block = BuildBlock(s);
    TVersionInfo vi(u"a.dll", [&](const std::u16string&) { return block; });
    EXPECT_EQ(vi.GetVerValue(longName), u"");
}

// The portable parser: used on Linux for every query, and anywhere for blocks of unknown origin.
TEST(VersionBlockParser, FindsNodesWithoutRegardToCaseAndSkipsEmptyComponents) {
    const auto block = BuildBlock(With({{u"FileVersion", u"3.0.7.44"}}));
    // Leading, doubled and trailing separators are skipped. An empty component in the middle is
    // skipped too, which leaves StringFileInfo\FileVersion, and no such path exists because the
    // table key sits between the two. Keys match only whole, so both a prefix and an extension of
    // FileVersion fail.
    const std::pair<const char16_t*, bool> cases[] = {
        {u"\\", true},
        {u"", true},
        {u"\\StringFileInfo\\040904E4\\FileVersion", true},
        {u"\\stringfileinfo\\040904e4\\fileversion", true},
        {u"\\\\StringFileInfo\\\\040904E4\\FileVersion\\", true},
        {u"\\StringFileInfo\\\\FileVersion", false},
        {u"\\StringFileInfo\\040904E4\\FileVersio", false},
        {u"\\StringFileInfo\\040904E4\\FileVersionX", false},
        {u"\\VarFileInfo\\Translation", true},
        {u"\\NoSuchBlock", false},
    };
    for (const auto& [path, found] : cases) EXPECT_EQ(QueryVersionBlock(block, path).has_value(), found) << U8(path);
    // The root path, like the empty one, gives the fixed block, exactly the size of
    // TVSFixedFileInfo.
    auto fixed = QueryVersionBlock(block, u"\\");
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->size(), sizeof(TVSFixedFileInfo));
}

// Every prefix of a valid block, and blocks with corrupted bytes, are answered without reading
// outside the block (the sanitizers in the Linux build check the reads) and without hanging.
TEST(VersionBlockParser, MalformedBlocksNeverReadOutside) {
    const auto valid = BuildBlock(With({{u"FileVersion", u"3.0.7.44"}, {u"FileDescription", u"Компонента"}}));
    const char16_t* paths[] = {u"\\", u"\\VarFileInfo\\Translation", u"\\StringFileInfo\\040904E4\\FileVersion",
                               u"\\StringFileInfo\\040904E4\\FileDescription"};
    // n runs from 0 to size minus one, so every strict prefix, the empty block included, is
    // queried.
    for (size_t n = 0; n < valid.size(); ++n) {
        // Copies of exactly n bytes, so a read past the end is a heap overflow.
        const std::vector<uint8_t> prefix(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(n));
        for (const char16_t* p : paths) {
            auto r = QueryVersionBlock(prefix, p);
            // Only a non-empty answer has bytes whose bounds can be checked; not-found and empty
            // results pass.
            if (r && !r->empty()) {
                EXPECT_GE(r->data(), prefix.data());
                EXPECT_LE(r->data() + r->size(), prefix.data() + prefix.size());
            }
        }
    }
    // A fixed seed makes any failing round reproducible.
    std::mt19937 rng(12345);
    for (int round = 0; round < 2000; ++round) {
        auto bad = valid;
        // Four bytes are overwritten per round; the positions may repeat and may land in lengths,
        // keys or text.
        for (int k = 0; k < 4; ++k) bad[rng() % bad.size()] = static_cast<uint8_t>(rng());
        for (const char16_t* p : paths) {
            auto r = QueryVersionBlock(bad, p);
            if (r && !r->empty()) {
                EXPECT_GE(r->data(), bad.data());
                EXPECT_LE(r->data() + r->size(), bad.data() + bad.size());
            }
        }
        // Through the class as well: texts stop at the node's end when a terminator is missing.
        TVersionInfo vi(u"bad.dll", [&](const std::u16string&) { return bad; });
        (void)vi.FileVersion();
        (void)vi.FileDescription();
        (void)vi.VersionLanguage();
    }
}

TEST(VersionBlockParser, ZeroLengthChildEndsTheWalk) {
    auto block = BuildBlock(With({{u"FileVersion", u"1"}}));
    // The StringFileInfo node follows the 92-byte root header and fixed block; zero its length.
    const size_t child = 92;
    // The 6 header bytes plus the 32-byte VS_VERSION_INFO key with its terminator are padded to
    // 40, and the fixed block brings the offset to 92. Byte child+6 is the low byte of the child
    // key's first unit.
    ASSERT_EQ(block[child + 6], 'S');
    // wLength is the node's first two bytes, little-endian.
    block[child] = block[child + 1] = 0;
    // A zero length cannot move the walk forward, so the parser stops and reports nothing found
    // instead of looping.
    EXPECT_FALSE(QueryVersionBlock(block, u"\\StringFileInfo\\040904E4\\FileVersion"));
}

TEST(VerInfDate, DosDateTimesConvertToDaysSince1899) {
    // The date packs the year since 1980 from bit 9, the month in bits 5-8 and the day in bits
    // 0-4. The time packs the hour from bit 11, the minute from bit 5 and halved seconds in the
    // low bits, so 15 there means 30 s. Impossible dates and times give 0.0.
    const struct {
        uint16_t date, time;
        double expected;
    } cases[] = {
        {(0 << 9) | (1 << 5) | 1, 0, 29221.0},                              // 1980-01-01 00:00:00
        {(46 << 9) | (12 << 5) | 12, (19 << 11) | (30 << 5) | 15, 46368.0 + (19 * 3600 + 30 * 60 + 30) / 86400.0},  // 2026-12-12 19:30:30
        {(44 << 9) | (2 << 5) | 29, 0, 45351.0},                            // 2024-02-29
        {(43 << 9) | (2 << 5) | 29, 0, 0.0},                                // 2023-02-29 does not exist
        {(0 << 9) | (13 << 5) | 1, 0, 0.0},                                 // month 13
        {(0 << 9) | (1 << 5) | 1, (24 << 11), 0.0},                         // hour 24
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(DosDateTimeToDateTime(c.date, c.time), c.expected) << c.date;
}

}  // namespace
}  // namespace veltrane
