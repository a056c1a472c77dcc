/*
 * Makes component classes visible to the host and builds the objects it works with.
 * RegisterComponentClass fills NativeClasses, and GetClassNames joins their names into the shared
 * ClassNamesBuffer. GetClassObject creates the first class whose name matches and hands the host a
 * TObjectHeader; DestroyObject later deletes both. Each entry in the header's table finds the
 * component through ComponentOf and forwards the call to its virtual operation. An entry answers a
 * fixed fallback when the component is null or the operation throws.
 */
#include "addin/NativeComponentRegistry.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "addin/HostText.h"

namespace veltrane {

// Registration order is the order of names in GetClassNames and the search order in
// GetClassObject. Duplicate names are kept, but only the first of them is ever created.
TNCList NativeClasses;
// Every GetClassNames call writes here, so the pointer returned by one call shows whatever a later
// call writes.
char16_t ClassNamesBuffer[kClassNamesBufferUnits];

namespace {

// GetClassNames calls share the buffer; filling it under a lock keeps concurrent calls from
// interleaving their writes.
std::mutex classNamesLock;

// Every entry receives the address of an interface pointer; its component is 32 bytes on.
constexpr size_t kSelfDistance = 32;

// memcpy reads the pointer from any byte address without assuming alignment.
TCustomNativeComponent* ComponentOf(void* iface) noexcept {
    TCustomNativeComponent* component = nullptr;
    std::memcpy(&component, static_cast<const char*>(iface) + kSelfDistance, sizeof component);
    return component;
}

// The entries: each passes the call on to the component's virtual operation. The operations
// already answer every failure; the catch here keeps an override's exception from reaching the
// host all the same.
template <class R, class F>
R Entry(void* iface, R fallback, F&& call) noexcept {
    try {
        TCustomNativeComponent* c = ComponentOf(iface);
        // A null component answers the fallback without calling anything.
        if (c == nullptr) return fallback;
        return call(*c);
    } catch (...) {
        return fallback;
    }
}

// Fills slots 0, 5, 22 and 24; it takes only the interface pointer and does nothing.
void NoOp(void*) noexcept {}

bool EntryInit(void* i, IAddInDefBase conn) {
    return Entry(i, false, [&](TCustomNativeComponent& c) { return c.Init(conn); });
}
bool EntrySetMemManager(void* i, IMemoryManager mm) {
    return Entry(i, false, [&](TCustomNativeComponent& c) { return c.setMemManager(mm); });
}
int32_t EntryGetInfo(void* i) {
    return Entry(i, int32_t{0}, [&](TCustomNativeComponent& c) { return c.GetInfo(); });
}
void EntryDone(void* i) {
    // Done and SetLocale return nothing, so the lambda answers 0 to fit Entry's result type, and
    // that 0 is dropped.
    Entry(i, 0, [&](TCustomNativeComponent& c) {
        c.Done();
        return 0;
    });
}
bool EntryRegisterExtensionAs(void* i, char16_t** name) {
    return Entry(i, false, [&](TCustomNativeComponent& c) { return c.RegisterExtensionAs(name); });
}
uint32_t EntryGetNProps(void* i) {
    return Entry(i, uint32_t{0}, [&](TCustomNativeComponent& c) { return c.GetNProps(); });
}
uint32_t EntryFindProp(void* i, const char16_t* name) {
    // A search with no component answers kHostNotFound.
    return Entry(i, kHostNotFound, [&](TCustomNativeComponent& c) { return c.FindProp(name); });
}
char16_t* EntryGetPropName(void* i, uint32_t num, uint32_t alias) {
    return Entry(i, static_cast<char16_t*>(nullptr), [&](TCustomNativeComponent& c) { return c.GetPropName(num, alias); });
}
bool EntryGetPropValue(void* i, uint32_t num, _tVariant* v) {
    return Entry(i, false, [&](TCustomNativeComponent& c) { return c.GetPropValue(num, v); });
}
bool EntrySetPropValue(void* i, uint32_t num, _tVariant* v) {
    return Entry(i, false, [&](TCustomNativeComponent& c) { return c.SetPropValue(num, v); });
}
bool EntryIsPropReadable(void* i, uint32_t num) {
    return Entry(i, false, [&](TCustomNativeComponent& c) { return c.IsPropReadable(num); });
}
bool EntryIsPropWritable(void* i, uint32_t num) {
    return Entry(i, false, [&](TCustomNativeComponent& c) { return c.IsPropWritable(num); });
}
uint32_t EntryGetNMethods(void* i) {
    return Entry(i, uint32_t{0}, [&](TCustomNativeComponent& c) { return c.GetNMethods(); });
}
uint32_t EntryFindMethod(void* i, const char16_t* name) {
    return Entry(i, kHostNotFound, [&](TCustomNativeComponent& c) { return c.FindMethod(name); });
}
char16_t* EntryGetMethodName(void* i, uint32_t num, uint32_t alias) {
    return Entry(i, static_cast<char16_t*>(nullptr), [&](TCustomNativeComponent& c) { return c.GetMethodName(num, alias); });
}
uint32_t EntryGetNParams(void* i, uint32_t num) {
    return Entry(i, uint32_t{0}, [&](TCustomNativeComponent& c) { return c.GetNParams(num); });
}
bool EntryGetParamDefValue(void* i, uint32_t num, uint32_t param, _tVariant* v) {
    return Entry(i, false, [&](TCustomNativeComponent& c) { return c.GetParamDefValue(num, param, v); });
}
bool EntryHasRetVal(void* i, uint32_t num) {
    return Entry(i, false, [&](TCustomNativeComponent& c) { return c.HasRetVal(num); });
}
bool EntryCallAsProc(void* i, uint32_t num, _tVariant* params, uint32_t size) {
    return Entry(i, false, [&](TCustomNativeComponent& c) { return c.CallAsProc(num, params, size); });
}
bool EntryCallAsFunc(void* i, uint32_t num, _tVariant* ret, _tVariant* params, uint32_t size) {
    return Entry(i, false, [&](TCustomNativeComponent& c) { return c.CallAsFunc(num, ret, params, size); });
}
void EntrySetLocale(void* i, const char16_t* loc) {
    Entry(i, 0, [&](TCustomNativeComponent& c) {
        c.SetLocale(loc);
        return 0;
    });
}

// Every slot holds the same pointer type, TEntry, whatever the entry's signature. The cast keeps
// the address, and a call must go through the entry's own signature.
template <class F>
TEntry AsEntry(F* f) noexcept {
    return reinterpret_cast<TEntry>(f);
}

}  // namespace

std::unique_ptr<TObjectHeader> TCustomNativeComponent::GetNativeComponentObjectHeader() {
    auto header = std::make_unique<TObjectHeader>();  // zeroed: Object4 and Self4 stay null
    // Self, Self1, Self2 and Self3 all hold this, the component that ComponentOf reads back 32
    // bytes past an interface pointer.
    header->Self = header->Self1 = header->Self2 = header->Self3 = this;
    TEntry* p = header->Procs;
    p[0] = AsEntry(&NoOp);
    p[1] = AsEntry(&EntryInit);
    p[2] = AsEntry(&EntrySetMemManager);
    p[3] = AsEntry(&EntryGetInfo);
    p[4] = AsEntry(&EntryDone);
    p[5] = AsEntry(&NoOp);
    p[6] = AsEntry(&EntryRegisterExtensionAs);
    p[7] = AsEntry(&EntryGetNProps);
    p[8] = AsEntry(&EntryFindProp);
    p[9] = AsEntry(&EntryGetPropName);
    p[10] = AsEntry(&EntryGetPropValue);
    p[11] = AsEntry(&EntrySetPropValue);
    p[12] = AsEntry(&EntryIsPropReadable);
    p[13] = AsEntry(&EntryIsPropWritable);
    p[14] = AsEntry(&EntryGetNMethods);
    p[15] = AsEntry(&EntryFindMethod);
    p[16] = AsEntry(&EntryGetMethodName);
    p[17] = AsEntry(&EntryGetNParams);
    p[18] = AsEntry(&EntryGetParamDefValue);
    p[19] = AsEntry(&EntryHasRetVal);
    p[20] = AsEntry(&EntryCallAsProc);
    p[21] = AsEntry(&EntryCallAsFunc);
    p[22] = AsEntry(&NoOp);
    p[23] = AsEntry(&EntrySetLocale);
    p[24] = AsEntry(&NoOp);
    // The three interface pointers are entry tables that start at kFirstTable, kSecondTable and
    // kThirdTable within the one Procs array.
    header->Object1 = &p[kFirstTable];
    header->Object2 = &p[kSecondTable];
    header->Object3 = &p[kThirdTable];
    return header;
}

// Appends without checking for a duplicate name and without taking a lock.
void RegisterComponentClass(TNativeComponents classRef) { NativeClasses.push_back(classRef); }

void ClearComponentRegistry() noexcept {
    NativeClasses.clear();
    // shrink_to_fit also gives back the vector's capacity, not only its elements.
    NativeClasses.shrink_to_fit();
}

void AddinUnitDone() noexcept { ClearComponentRegistry(); }

}  // namespace veltrane

using namespace veltrane;

extern "C" const char16_t* GetClassNames() {
    std::lock_guard<std::mutex> guard(classNamesLock);
    std::u16string names;
    try {
        for (const TNativeComponents& c : NativeClasses) {
            // Names are joined with |: classes A and B give A|B.
            if (!names.empty()) names += u'|';
            names += c.NCClassName();
        }
    } catch (...) {
        // Out of memory while joining: answer what was joined so far.
    }
    // Never past the buffer: room for kClassNamesBufferUnits - 1 code units and the zero.
    const size_t n = std::min(names.size(), kClassNamesBufferUnits - 1);
    // Only n + 1 units are zeroed, which puts the terminator right after the copied text.
    std::memset(ClassNamesBuffer, 0, (n + 1) * sizeof(char16_t));
    std::memcpy(ClassNamesBuffer, names.data(), n * sizeof(char16_t));
    return ClassNamesBuffer;
}

extern "C" int32_t GetClassObject(const char16_t* wsName, void** pIntf) {
    if (pIntf == nullptr) return 0;
    *pIntf = nullptr;
    try {
        const std::u16string name = TextFromHost(wsName);
        // A null or empty name creates nothing and answers 0.
        if (name.empty()) return 0;
        for (const TNativeComponents& c : NativeClasses) {
            if (c.NCClassName() != name) continue;  // exact, case-sensitive
            std::unique_ptr<TCustomNativeComponent> component(c.Create());
            // A factory that answers null gives 0, with *pIntf still null.
            if (!component) return 0;
            // If building the header throws, component still owns the object and deletes it. It is
            // released only once the header exists.
            std::unique_ptr<TObjectHeader> header = component->GetNativeComponentObjectHeader();
            component.release();  // the header owns it from here
            *pIntf = header.release();
            // 1 means created; every failure answers 0 and leaves *pIntf null.
            return 1;
        }
    } catch (...) {
        // A constructor that failed: nothing was created.
    }
    return 0;
}

extern "C" int32_t DestroyObject(void** pIntf) {
    if (pIntf == nullptr || *pIntf == nullptr) return 0;
    // Component first, then the header (declaration order reversed on destruction).
    std::unique_ptr<TObjectHeader> header(static_cast<TObjectHeader*>(*pIntf));
    // header->Self is the component made in GetClassObject; both objects are deleted when this
    // returns.
    std::unique_ptr<TCustomNativeComponent> component(header->Self);
    *pIntf = nullptr;
    // Answers 0 after a deletion and for a null pointer alike.
    return 0;
}
