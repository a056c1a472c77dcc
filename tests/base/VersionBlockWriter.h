/*
 * Builds byte images of version-info resources for tests. A BlockSpec gives the versions, flags,
 * optional translation and one string table. BuildBlock turns it into a VersionNode tree: the root
 * holds the fixed info, followed by StringFileInfo with one table and VarFileInfo with an optional
 * Translation. Serialize writes each node as total length, value length, type, NUL-terminated
 * UTF-16 key, padding to 4 bytes, the value, and then each child at a 4-byte boundary, all
 * little-endian whatever the host.
 */
#pragma once
// Builds VS_VERSIONINFO blocks in the platform's binary layout, for tests.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/VerInf.h"

namespace veltrane::test {

struct VersionNode {
    std::u16string key;
    uint16_t type = 0;                 // 1 = text, 0 = binary
    std::vector<uint8_t> value{};
    uint16_t valueLength = 0;          // text: UTF-16 units with terminator; binary: bytes
    std::vector<VersionNode> children{};
};

// Writes the low byte first, so the output is little-endian on any host.
inline void Put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
// Aligns relative to the start of this node's own buffer; every node starts 4-aligned in its
// parent, so alignment holds across the whole block.
inline void Pad4(std::vector<uint8_t>& b) {
    while (b.size() % 4) b.push_back(0);
}

inline std::vector<uint8_t> Serialize(const VersionNode& n) {
    std::vector<uint8_t> b;
    Put16(b, 0);  // wLength, patched below
    Put16(b, n.valueLength);
    Put16(b, n.type);
    for (char16_t c : n.key) Put16(b, c);
    Put16(b, 0);
    Pad4(b);
    // The value is not padded after itself; the next child's Pad4 does that.
    b.insert(b.end(), n.value.begin(), n.value.end());
    for (const auto& c : n.children) {
        Pad4(b);
        auto child = Serialize(c);
        b.insert(b.end(), child.begin(), child.end());
    }
    // The length covers the header, key, value and all children, but no padding after the last
    // child.
    b[0] = static_cast<uint8_t>(b.size());
    b[1] = static_cast<uint8_t>(b.size() >> 8);
    return b;
}

// For example "44" gives 3 units, that is 6 value bytes with the terminator, and type 1.
inline VersionNode Text(std::u16string key, std::u16string_view text) {
    VersionNode n{std::move(key), 1};
    for (char16_t c : text) Put16(n.value, c);
    Put16(n.value, 0);
    n.valueLength = static_cast<uint16_t>(text.size() + 1);
    return n;
}

// The defaults match the version script the module test expects. tableKey is kept apart from
// translation so that tests can make them disagree or change their case.
struct BlockSpec {
    uint16_t fileVersion[4] = {3, 0, 7, 44};    // Major, Minor, Release, Build
    uint16_t productVersion[4] = {1, 0, 0, 0};
    uint32_t fileFlags = 0;
    std::optional<TTranslation> translation = TTranslation{0x0409, 0x04E4};
    std::u16string tableKey = u"040904E4";
    std::vector<std::pair<std::u16string, std::u16string>> strings;
};

inline std::vector<uint8_t> BuildBlock(const BlockSpec& s) {
    TVSFixedFileInfo f{};
    f.dwSignature = kFixedFileInfoSignature;
    f.dwStrucVersion = 0x00010000;
    f.dwFileVersionMS = uint32_t{s.fileVersion[0]} << 16 | s.fileVersion[1];
    f.dwFileVersionLS = uint32_t{s.fileVersion[2]} << 16 | s.fileVersion[3];
    f.dwProductVersionMS = uint32_t{s.productVersion[0]} << 16 | s.productVersion[1];
    f.dwProductVersionLS = uint32_t{s.productVersion[2]} << 16 | s.productVersion[3];
    f.dwFileFlagsMask = 0x3F;
    f.dwFileFlags = s.fileFlags;
    f.dwFileOS = 0x4;
    f.dwFileType = 0x1;
    VersionNode root{u"VS_VERSION_INFO", 0};
    root.value.resize(sizeof f);
    std::memcpy(root.value.data(), &f, sizeof f);
    root.valueLength = sizeof f;
    VersionNode table{s.tableKey, 1};
    for (const auto& [k, v] : s.strings) table.children.push_back(Text(k, v));
    // StringFileInfo is always written, with exactly one table, even when it holds no strings.
    root.children.push_back(VersionNode{u"StringFileInfo", 1, {}, 0, {table}});
    VersionNode var{u"VarFileInfo", 1};
    // VarFileInfo is always written; Translation is added only when set, as 4 bytes holding
    // language then code page.
    if (s.translation) {
        VersionNode t{u"Translation", 0};
        Put16(t.value, s.translation->Language);
        Put16(t.value, s.translation->CodePage);
        t.valueLength = 4;
        var.children.push_back(t);
    }
    root.children.push_back(var);
    return Serialize(root);
}

}  // namespace veltrane::test
