#pragma once
// The library's static interface: the registry of component classes, the three exported
// functions and the object header through which the host reaches a component.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "addin/CustomNativeComponent.h"

namespace veltrane {

// A class reference: the class function NCClassName and the virtual constructor.
struct TNativeComponents {
    std::u16string (*NCClassName)();
    TCustomNativeComponent* (*Create)();
};
using TNCList = std::vector<TNativeComponents>;

// The process's registry, in registration order. Filled by explicit calls while the library
// loads and emptied when it unloads; read-only in between.
extern TNCList NativeClasses;

void RegisterComponentClass(TNativeComponents classRef);

template <class T>
void RegisterComponentClass() {
    RegisterComponentClass(TNativeComponents{&T::NCClassName, []() -> TCustomNativeComponent* { return new T(); }});
}

void ClearComponentRegistry() noexcept;
// Library unload: empties the registry.
void AddinUnitDone() noexcept;

// GetClassNames answers this buffer; names that would not fit are cut, keeping the zero.
inline constexpr size_t kClassNamesBufferUnits = 1004;
extern char16_t ClassNamesBuffer[kClassNamesBufferUnits];

// The object the host receives. Three interface pointers at 0, 8 and 16 point into Procs; each
// entry is called with the interface pointer's address and finds its component 32 bytes on.
using TEntry = void (*)();
struct TObjectHeader {
    TEntry* Object1;  // &Procs[0]: initialisation
    TEntry* Object2;  // &Procs[5]: language extension
    TEntry* Object3;  // &Procs[22]: locale
    void* Object4;    // reserved
    TCustomNativeComponent* Self1;
    TCustomNativeComponent* Self2;
    TCustomNativeComponent* Self3;
    void* Self4;  // reserved
    TEntry Procs[25];
    TCustomNativeComponent* Self;  // owned
};
using PObjectHeader = TObjectHeader*;
static_assert(sizeof(TObjectHeader) == 272);
static_assert(offsetof(TObjectHeader, Object2) == 8 && offsetof(TObjectHeader, Object3) == 16);
static_assert(offsetof(TObjectHeader, Self1) - offsetof(TObjectHeader, Object1) == 32);
static_assert(offsetof(TObjectHeader, Self2) - offsetof(TObjectHeader, Object2) == 32);
static_assert(offsetof(TObjectHeader, Self3) - offsetof(TObjectHeader, Object3) == 32);
static_assert(offsetof(TObjectHeader, Procs) == 64);
static_assert(offsetof(TObjectHeader, Self) == 264);

// Positions in Procs where the three tables begin.
inline constexpr size_t kFirstTable = 0;
inline constexpr size_t kSecondTable = 5;
inline constexpr size_t kThirdTable = 22;

}  // namespace veltrane

// The exports. No C++ exception leaves them.
extern "C" {
// "A|B|...", registry order; the buffer belongs to the library.
const char16_t* GetClassNames();
// 1 and a new header in *pIntf, or 0 and null (unknown or empty name, constructor failure).
int32_t GetClassObject(const char16_t* wsName, void** pIntf);
// Destroys the component, then the header, and nulls *pIntf. Always 0.
int32_t DestroyObject(void** pIntf);
}
