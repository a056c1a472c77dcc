#pragma once
// The host's own declarations of what it shares with components: the value record, the type
// codes, the object header's layout, and the tables of the two objects a host hands to a
// component (memory manager and connection). They are written from the host's side,
// independently of the library's headers (src/addin/HostTables.h), so a mismatch shows up as a
// failing test rather than two copies of one mistake.
#include <cstddef>
#include <cstdint>

namespace veltrane::hostkit {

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

// The memory manager's table, in entry order. Every entry gets the object's address first.
struct MemoryManagerTable {
    void (*P)(void* self);  // a placeholder a component never calls
    bool (*AllocMem)(void* self, void** block, uint32_t size);
    void (*FreeMem)(void* self, void** block);
};

// The connection's table, in entry order.
struct ConnectionTable {
    void (*P)(void* self);
    bool (*AddError)(void* self, uint16_t wcode, const char16_t* source, const char16_t* descr, int32_t scode);
    bool (*Read)(void* self, char16_t* name, HostVariant* value, int32_t* errCode, char16_t** descr);
    bool (*Write)(void* self, char16_t* name, HostVariant* value);
    bool (*RegisterProfileAs)(void* self, char16_t* name);
    bool (*SetEventBufferDepth)(void* self, int32_t depth);
    int32_t (*GetEventBufferDepth)(void* self);
    bool (*ExternalEvent)(void* self, char16_t* source, char16_t* message, char16_t* data);
    void (*CleanEventBuffer)(void* self);
    bool (*SetStatusLine)(void* self, char16_t* text);
    void (*ResetStatusLine)(void* self);
};

// A host object as a component sees it: its first word points to its table; what follows is the
// host's own.
template <class Table, class Owner>
struct HostObject {
    const Table* table;
    Owner* owner;
    static Owner& Of(void* self) { return *static_cast<HostObject*>(self)->owner; }
};

}  // namespace veltrane::hostkit
