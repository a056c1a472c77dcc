#pragma once
// The host's side of the add-in interface as the component sees it: the value record _tVariant,
// the broken-down date TTm, and the host's memory manager and connection objects with their
// tables of entries. These layouts are shared with the host byte for byte; the static_asserts
// below pin them.
#include <cstddef>
#include <cstdint>

namespace veltrane {

// Broken-down date and time, laid out as the host lays it out (a name with two leading
// underscores is reserved in C++, hence TTm);
// only the first six fields are read.
struct TTm {
    int32_t tm_sec;
    int32_t tm_min;
    int32_t tm_hour;
    int32_t tm_mday;
    int32_t tm_mon;   // 0 = January
    int32_t tm_year;  // years since 1900
    int32_t tm_wday;
    int32_t tm_yday;
    int32_t tm_isdst;
};
static_assert(sizeof(TTm) == 36);

// The host's value record: a 40-byte value area, then the element size and the type code.
struct _tVariant {
    union {
        int8_t i8Val;
        int16_t shortVal;
        int32_t iVal;
        int32_t intVal;
        uint32_t uintVal;
        int64_t IIVal;
        uint8_t ui8Val;
        uint16_t ushortVal;
        uint32_t uiVal;
        uint64_t uIIVal;
        int32_t errCode;
        double fltVal;
        double dbVal;
        bool bVal;
        char16_t chVal;
        char16_t* wchVal;
        double date;
        TTm tmVal;
        void* wdStr;
        void* pvarVal;
        uint8_t Reserver[40];
        struct {
            char* pstrVal;   // blob bytes, host memory
            int32_t strLen;  // blob length in bytes
        };
        uint8_t Reserved[40];
        struct {
            char16_t* pwstrVal;  // zero-terminated text, host memory
            int32_t wstrLen;     // text length in code units
        };
    };
    int32_t cbElements;  // neither read nor set by the conversions
    uint16_t vt;         // type code (HostType below)
    uint16_t v1;         // unused
};
static_assert(sizeof(_tVariant) == 48);
static_assert(offsetof(_tVariant, vt) == 44);
static_assert(offsetof(_tVariant, cbElements) == 40);
static_assert(offsetof(_tVariant, pwstrVal) == 0 && offsetof(_tVariant, wstrLen) == 8);
static_assert(offsetof(_tVariant, pstrVal) == 0 && offsetof(_tVariant, strLen) == 8);
static_assert(offsetof(_tVariant, tmVal) == 0);

// The host's array of argument records; only the first SizeArray are used.
using tVariantArray = _tVariant[1001];
using ptVariantArray = _tVariant*;

// Type codes of host records that the conversions handle.
namespace HostType {
inline constexpr uint16_t Empty = 0;
inline constexpr uint16_t I4 = 3;
inline constexpr uint16_t R8 = 5;
inline constexpr uint16_t Date = 6;  // day count since 1899-12-30; component to host only
inline constexpr uint16_t Tm = 7;    // TTm; host to component only
inline constexpr uint16_t Bool = 11;
inline constexpr uint16_t I8 = 17;   // component to host only
inline constexpr uint16_t PWStr = 22;
inline constexpr uint16_t Blob = 23;
}  // namespace HostType

// Host memory manager. Every entry receives the host object itself first.
struct TMemoryManager;
struct IMemoryManagerInternal {
    void (*P)(TMemoryManager* self);  // never called
    bool (*AllocMem)(TMemoryManager* self, void** block, uint32_t size);
    void (*FreeMem)(TMemoryManager* self, void** block);
};
struct TMemoryManager {
    const IMemoryManagerInternal* Data;
};
using IMemoryManager = TMemoryManager*;

// Host connection: error reports, stored values, events, status line.
struct TAddInDefBase;
struct IAddInDefBaseInternal {
    void (*P)(TAddInDefBase* self);  // never called
    bool (*AddError)(TAddInDefBase* self, uint16_t wcode, const char16_t* source, const char16_t* descr,
                     int32_t scode);
    bool (*Read)(TAddInDefBase* self, char16_t* name, _tVariant* val, int32_t* errCode, char16_t** errDescr);
    bool (*Write)(TAddInDefBase* self, char16_t* name, _tVariant* val);
    bool (*RegisterProfileAs)(TAddInDefBase* self, char16_t* profileName);
    bool (*SetEventBufferDepth)(TAddInDefBase* self, int32_t depth);
    int32_t (*GetEventBufferDepth)(TAddInDefBase* self);
    bool (*ExternalEvent)(TAddInDefBase* self, char16_t* source, char16_t* message, char16_t* data);
    void (*CleanEventBuffer)(TAddInDefBase* self);  // never called
    bool (*SetStatusLine)(TAddInDefBase* self, char16_t* statusLine);
    void (*ResetStatusLine)(TAddInDefBase* self);
};
struct TAddInDefBase {
    const IAddInDefBaseInternal* Data;
};
using IAddInDefBase = TAddInDefBase*;

static_assert(sizeof(IMemoryManagerInternal) == 3 * sizeof(void*));
static_assert(sizeof(IAddInDefBaseInternal) == 11 * sizeof(void*));

}  // namespace veltrane
