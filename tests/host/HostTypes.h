#pragma once
// The test host's own declarations of the records it shares with components. They are written
// from the host's side, independently of the library's headers, so a mismatch shows up as a
// failing conversion test rather than two copies of one mistake.
#include <cstddef>
#include <cstdint>

namespace veltrane::testhost {

struct HostTm {
    int32_t sec, min, hour, mday, mon, year, wday, yday, isdst;
};
static_assert(sizeof(HostTm) == 36);

struct HostVariant {
    union {
        int32_t i4;
        int64_t i8;
        double r8;
        uint8_t boolean;
        HostTm tm;
        struct {
            char16_t* text;
            int32_t textLen;
        };
        struct {
            char* blob;
            int32_t blobLen;
        };
        uint8_t raw[40];
    };
    int32_t cbElements;
    uint16_t vt;
    uint16_t v1;
};
static_assert(sizeof(HostVariant) == 48);
static_assert(offsetof(HostVariant, vt) == 44);
static_assert(offsetof(HostVariant, textLen) == 8 && offsetof(HostVariant, blobLen) == 8);

// Host type codes.
namespace code {
inline constexpr uint16_t Empty = 0;
inline constexpr uint16_t I2 = 2;
inline constexpr uint16_t I4 = 3;
inline constexpr uint16_t R8 = 5;
inline constexpr uint16_t DayCount = 6;
inline constexpr uint16_t Tm = 7;
inline constexpr uint16_t OleStr = 8;
inline constexpr uint16_t Nine = 9;
inline constexpr uint16_t Bool = 11;
inline constexpr uint16_t I8 = 17;
inline constexpr uint16_t PWStr = 22;
inline constexpr uint16_t Blob = 23;
}  // namespace code

// Object header as the host reads it: three interface pointers, each pointing at a table.
inline constexpr size_t kHeaderSize = 272;
inline constexpr size_t kProcsOffset = 64;
inline constexpr size_t kSelfOffset = 264;
inline constexpr size_t kProcsCount = 25;

}  // namespace veltrane::testhost
