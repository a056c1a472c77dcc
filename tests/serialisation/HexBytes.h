/*
 * Converts between byte vectors and the hex text that test vectors are written in, and joins
 * several byte vectors into one.
 */
#pragma once
// Test vectors are written as hex text ("01 02 FF"), as they appear in a dump.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::testing {

using Bytes = std::vector<uint8_t>;

// Any character that is not a hex digit is skipped and only separates digits, and a lone trailing
// digit is dropped. For example, "0A 1" gives the single byte 0x0A.
inline Bytes Hex(std::string_view text) {
    Bytes out;
    int nibbles = 0;
    uint8_t cur = 0;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else continue;
        cur = static_cast<uint8_t>(cur << 4 | v);
        if (++nibbles == 2) {
            out.push_back(cur);
            nibbles = 0;
            cur = 0;
        }
    }
    return out;
}

inline std::string ToHex(const uint8_t* p, size_t n) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        // The first byte gets no leading space. buf's 4 bytes hold a space, two digits and the
        // terminator.
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", p[i]);
        s += buf;
    }
    return s;
}
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace veltrane::testing
