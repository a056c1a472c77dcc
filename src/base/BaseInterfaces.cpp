/*
 * Implements the GUID text form, the descriptor walks, the base query-interface, reference
 * counting, component ownership and the interface registry. Register checks a class descriptor
 * against the interface, base-class and singleton rules before storing a pair.
 * GetInterfaceImplementer looks the pair up and returns the singleton, a new component owned by
 * the registry, or a new counted object. Default creates the registry lazily and FreeDefault
 * destroys it, freeing components before pairs.
 */
#include "base/BaseInterfaces.h"

#include <algorithm>

#include "base/Format.h"

namespace veltrane {

// Digits go most significant first: for D2 = 0xC753 with 4 digits the shifts are 12, 8, 4 and 0,
// giving "C753". The reserve of 38 matches the finished length.
std::u16string GUIDToString(const TGUID& g) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string r;
    r.reserve(38);
    auto hex = [&](uint64_t v, int digits) {
        for (int i = digits - 1; i >= 0; --i) r.push_back(kHex[(v >> (i * 4)) & 0xF]);
    };
    r.push_back(u'{');
    hex(g.D1, 8);
    r.push_back(u'-');
    hex(g.D2, 4);
    r.push_back(u'-');
    hex(g.D3, 4);
    r.push_back(u'-');
    hex(g.D4[0], 2);
    hex(g.D4[1], 2);
    r.push_back(u'-');
    for (int i = 2; i < 8; ++i) hex(g.D4[i], 2);
    r.push_back(u'}');
    return r;
}

// The walk starts at this, so a class inherits from itself. Descriptors are compared by address,
// so a copied descriptor never matches.
bool TClass::InheritsFrom(const TClass& base) const noexcept {
    for (const TClass* c = this; c; c = c->Parent)
        if (c == &base) return true;
    return false;
}

// Each ancestor's own list is searched, because a descriptor lists only the interfaces it adds.
bool TClass::Implements(const TGUID& iid) const noexcept {
    for (const TClass* c = this; c; c = c->Parent)
        if (std::find(c->Interfaces.begin(), c->Interfaces.end(), iid) != c->Interfaces.end()) return true;
    return false;
}

// *obj is written even on failure, so the caller sees null; only a found interface gets a
// reference.
bool TObjectBase::QueryInterface(const TGUID& iid, void** obj) noexcept {
    void* p = GetInterfaceEntry(iid);
    *obj = p;
    if (!p) return false;
    AddRef();
    return true;
}

void* TObjectBase::GetInterfaceEntry(const TGUID& iid) noexcept {
    if (iid == IInterface::IID) return static_cast<IInterface*>(this);
    return nullptr;
}

const TClass& TInterfacedObject::ClassInfo() noexcept {
    static const TClass c{u"TInterfacedObject", nullptr, {IInterface::IID}};
    return c;
}

// A new object starts at 0, so it is first kept alive by the InterfacePtr that adds this
// reference.
int32_t TInterfacedObject::AddRef() noexcept { return ++refCount_; }

// The returned value is the new count; after delete only the local copy is read.
int32_t TInterfacedObject::Release() noexcept {
    const int32_t n = --refCount_;
    if (n == 0) delete this;
    return n;
}

const TClass& TInterfacedObject2::ClassInfo() noexcept {
    static const TClass c{u"TInterfacedObject2", &TInterfacedObject::ClassInfo(), {}};
    return c;
}

const TClass& TInterfacedObject3::ClassInfo() noexcept {
    static const TClass c{u"TInterfacedObject3", &TInterfacedObject2::ClassInfo(), {IInterfaceObjected::IID}};
    return c;
}

void* TInterfacedObject3::GetInterfaceEntry(const TGUID& iid) noexcept {
    if (iid == IInterfaceObjected::IID) return static_cast<IInterfaceObjected*>(this);
    return TInterfacedObject2::GetInterfaceEntry(iid);
}

const TClass& TSingletonInterfaced::ClassInfo() noexcept {
    static const TClass c{u"TSingletonInterfaced", &TInterfacedObject3::ClassInfo(), {ISingletonInterface::IID}};
    return c;
}

void* TSingletonInterfaced::GetInterfaceEntry(const TGUID& iid) noexcept {
    if (iid == ISingletonInterface::IID) return static_cast<ISingletonInterface*>(this);
    return TInterfacedObject3::GetInterfaceEntry(iid);
}

// Links this into the owner's list so the owner's destructor frees it.
TComponent::TComponent(TComponent* AOwner) : owner_(AOwner) {
    if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
    // Owned components go first, last created first; each unlinks itself from this list.
    while (!components_.empty()) delete components_.back();
    if (owner_) {
        auto& siblings = owner_->components_;
        // Erase-remove drops every entry equal to this, so the owner's destructor loop sees the
        // list shrink.
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
}

const TClass& TComponent::ClassInfo() noexcept {
    static const TClass c = [] {
        TClass r{u"TComponent", nullptr, {IInterface::IID}};
        r.Create = [](TComponent* AOwner) -> IInterface* { return static_cast<TObjectBase*>(new TComponent(AOwner)); };
        return r;
    }();
    return c;
}

// The first match is the only one, because Add never stores a second pair for the same GUID.
bool TClassInterfacePairs::Find(const TGUID& AInterface, TClassInterfacePair*& AClass) const noexcept {
    for (const auto& p : items_) {
        if (p->FGUID == AInterface) {
            AClass = p.get();
            return true;
        }
    }
    return false;
}

// Re-registering an interface keeps its position in the list and changes only the class.
void TClassInterfacePairs::Add(const TGUID& AInterface, const TClass* AClass) {
    TClassInterfacePair* pair = nullptr;
    if (Find(AInterface, pair)) {
        pair->FClass = AClass;
        return;
    }
    items_.push_back(std::make_unique<TClassInterfacePair>(AInterface, AClass));
}

namespace {
// Constant-initialised (unique_ptr has a constexpr constructor), so no static-initialisation order.
std::unique_ptr<TRegisteredInterfaces> gDefaultRegistry;
}  // namespace

// The root owner has no owner itself; every component the registry creates hangs under it.
TRegisteredInterfaces::TRegisteredInterfaces() : FComponentOwner(std::make_unique<TComponent>(nullptr)) {}

TRegisteredInterfaces::~TRegisteredInterfaces() {
    // Components first (they may still look at the pairs), then the pairs.
    FComponentOwner.reset();
    Clear();
}

TRegisteredInterfaces& TRegisteredInterfaces::Default() {
    if (!gDefaultRegistry) gDefaultRegistry = std::make_unique<TRegisteredInterfaces>();
    return *gDefaultRegistry;
}

void TRegisteredInterfaces::FreeDefault() noexcept { gDefaultRegistry.reset(); }

// Checks run before Add, so a throw leaves the pairs unchanged. Example: TBaseFoldersWin lists
// IBaseFolders itself and descends from TInterfacedObject2, so it passes all three checks.
void TRegisteredInterfaces::Register(const TGUID& AInterface, const TClass& AClass) {
    if (!AClass.Implements(AInterface))
        throw EInterfaceNotImplementedByClass(
            Format(u"Class %s does not implement interface %s", {AClass.Name, GUIDToString(AInterface)}));
    if (!AClass.InheritsFrom(TInterfacedObject2::ClassInfo()) && !AClass.InheritsFrom(TComponent::ClassInfo()))
        throw EClassIsNotInherited(Format(u"Class %s is nor a descendant of %s nor %s",
                                          {AClass.Name, TInterfacedObject2::ClassInfo().Name, TComponent::ClassInfo().Name}));
    if (AClass.Implements(ISingletonInterface::IID) && !AClass.InheritsFrom(TSingletonInterfaced::ClassInfo()))
        throw EClassIsNotInherited(
            Format(u"Class %s is not derived from %s class", {AClass.Name, TSingletonInterfaced::ClassInfo().Name}));
    Add(AInterface, &AClass);
}

InterfacePtr<IInterface> TRegisteredInterfaces::GetInterfaceImplementer(const TGUID& AInterface) {
    TClassInterfacePair* pair = nullptr;
    if (!Find(AInterface, pair))
        throw ENoInterfaceForClass(Format(u"No class registered for interface %s", {GUIDToString(AInterface)}));
    const TClass& cls = *pair->FClass;
    if (cls.Implements(ISingletonInterface::IID)) {
        // A descriptor that claims the marker but cannot give its instance is a broken class
        // reference; report it instead of calling through a null function.
        if (!cls.Singleton)
            throw EClassIsNotInherited(
                Format(u"Class %s is not derived from %s class", {cls.Name, TSingletonInterfaced::ClassInfo().Name}));
        // A null instance yields an empty pointer rather than an error.
        TSingletonInterfaced* instance = cls.Singleton();
        return InterfacePtr<IInterface>(instance ? static_cast<IInterface*>(static_cast<TObjectBase*>(instance)) : nullptr);
    }
    if (!cls.Create)
        throw ENoInterfaceForClass(Format(u"No class registered for interface %s", {GUIDToString(AInterface)}));
    // A component's AddRef and Release return -1 and count nothing, so the registry's root owner
    // keeps it alive until the registry is freed.
    if (cls.InheritsFrom(TComponent::ClassInfo())) return InterfacePtr<IInterface>(cls.Create(FComponentOwner.get()));
    // The new object has count 0; the InterfacePtr constructor adds the first reference, so
    // dropping the last pointer frees it.
    return InterfacePtr<IInterface>(cls.Create(nullptr));
}

}  // namespace veltrane
